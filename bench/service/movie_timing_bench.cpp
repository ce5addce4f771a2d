// Reading an hour-long recording's timeline at upload, beside reading the same file through
// once: the reader must cost a small part of what the upload itself costs. The movie is
// made here: a header and 3,600 one-second fragments of 100 KiB, each after its prft box.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "movie_timing.h"

namespace {

// Writes the low 32 bits of value big-endian, the byte order of box fields. 0x12345678 gives bytes
// 12 34 56 78, and anything above 32 bits is dropped.
std::string u32(std::uint64_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
  return bytes;
}
// A box is a 4-byte size that counts its own 8-byte header, then the 4-character type, then the
// content. Empty content gives size 8.
std::string box(std::string_view type, const std::string& content) {
  return u32(8 + content.size()) + std::string(type) + content;
}

void write_hour_long_movie(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string version0(4, '\0');
  // After version and flags, the mdhd words are creation, modification, timescale, duration and
  // one more. The timescale of 15360 makes one second of media 15360 ticks.
  std::string mdhd = box("mdhd", version0 + u32(0) + u32(0) + u32(15360) + u32(0) + u32(0));
  std::string tkhd = box("tkhd", version0 + u32(0) + u32(0) + u32(1) + std::string(68, '\0'));
  out << box("ftyp", "qt  " + u32(0x200) + "qt  ")
      << box("moov", box("trak", tkhd + box("mdia", mdhd)));
  std::string picture(100 * 1024, 'x');
  // NTP time in 32.32 fixed point: whole seconds in the upper half, the Unix second moved by the
  // 1900-to-1970 offset.
  const std::uint64_t ntp_start = (std::uint64_t{1797504871} + 2208988800u) << 32;
  for (std::uint64_t second = 0; second < 3600; ++second) {
    // Each prft holds version 1 with zero flags, reference track 1, an NTP stamp one second later
    // per fragment, and a 64-bit media time of second times 15360. NTP time and media time
    // therefore advance together.
    std::string ntp = u32((ntp_start >> 32) + second) + u32(0);
    out << box("prft", std::string("\1\0\0\0", 4) + u32(1) + ntp + u32(0) + u32(second * 15360))
        << box("moof", std::string(200, '\0')) << box("mdat", picture);
  }
}

// Crafted: a moov of 64 MiB of empty 8-byte boxes, then a million fragments of 1 ms each.
void write_crafted_movie(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string version0(4, '\0');
  std::string mdhd = box("mdhd", version0 + u32(0) + u32(0) + u32(15360) + u32(0) + u32(0));
  std::string tkhd = box("tkhd", version0 + u32(0) + u32(0) + u32(1) + std::string(68, '\0'));
  std::string trak = box("trak", tkhd + box("mdia", mdhd));
  // This many empty boxes fill the moov up to at most 64 MiB, after its 8-byte header and the
  // trak.
  const std::uint64_t empty_boxes = ((64 << 20) - 8 - trak.size()) / 8;
  // The moov size is written by hand from the box count, because its content is streamed
  // afterwards rather than built as one string.
  out << box("ftyp", "qt  " + u32(0x200) + "qt  ") << u32(8 + trak.size() + 8 * empty_boxes)
      << "moov" << trak;
  // Written box by box, so that the peak memory measured after is the reader's.
  for (std::uint64_t i = 0; i < empty_boxes; ++i) out << box("free", "");
  const std::uint64_t ntp_start = (std::uint64_t{1797504871} + 2208988800u) << 32;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) {
    // Adds i milliseconds in 32.32 fixed point. For i = 1, (1 << 32) / 1000 is 4294967, about a
    // thousandth of a second.
    std::uint64_t ntp = ntp_start + ((i << 32) / 1000);
    out << box("prft", std::string("\1\0\0\0", 4) + u32(1) + u32(ntp >> 32) + u32(ntp) + u32(0) +
                           u32(i * 15));
  }
}

// ru_maxrss is the process's peak resident size, in KiB on Linux. Because it is a peak, a
// difference shows only growth beyond the earlier high mark.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs work the given number of times and returns the middle of the sorted times. With 7 rounds
// that is the fourth.
template <class Work>
double median_ms(Work work, int rounds = 7) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

void crafted_movie() {
  auto path = std::filesystem::temp_directory_path() / "korvane-movie-timing-crafted.mov";
  write_crafted_movie(path);
  long before = peak_rss_kib();
  std::size_t points = 0;
  double read = median_ms(
      [&] {
        std::ifstream movie;
        // Asks the filebuf for no buffer before the file is opened, so each read the reader makes
        // goes to the file itself.
        movie.rdbuf()->pubsetbuf(nullptr, 0);
        movie.open(path, std::ios::binary);
        auto timing = korvane::service::read_movie_timing(movie);
        points = timing.fragments.size();
        // Places 100 times at 10-second steps, in milliseconds, starting from the same second as
        // the movie's first NTP stamp.
        for (int i = 0; i < 100; ++i)
          korvane::service::movie_ms_at(timing, 1797504871000 + i * 10'000);
      },
      3);
  std::printf(
      "a crafted movie (%.0f MiB: a 64 MiB moov of 8-byte boxes, 1,000,000 fragments):\n"
      "  its timeline read and 100 marks placed: %8.2f ms (median of 3), %zu points kept\n"
      "  memory: peak resident grew by %.1f MiB\n",
      std::filesystem::file_size(path) / 1048576.0, read, points,
      (peak_rss_kib() - before) / 1024.0);
  std::filesystem::remove(path);
}

int main() {
  auto path = std::filesystem::temp_directory_path() / "korvane-movie-timing-bench.mov";
  write_hour_long_movie(path);
  std::size_t fragments = 0;
  double timeline = median_ms([&] {
    std::ifstream movie;
    movie.rdbuf()->pubsetbuf(nullptr, 0);
    movie.open(path, std::ios::binary);
    fragments = korvane::service::read_movie_timing(movie).fragments.size();
  });
  // The baseline is a plain buffered pass over the file in 64 KiB chunks. It ends when a read
  // comes up short at the end of the file.
  double read_through = median_ms([&] {
    std::ifstream movie(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (movie.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  });
  std::printf("an hour-long movie (%.0f MiB, %zu fragments), median of 7:\n",
              std::filesystem::file_size(path) / 1048576.0, fragments);
  // A ratio well below 1 means reading the timeline costs a small part of reading the file once.
  std::printf("  its timeline read:   %8.2f ms\n  the file read once: %8.2f ms\n  ratio: %.3f\n",
              timeline, read_through, timeline / read_through);
  std::filesystem::remove(path);
  crafted_movie();
}
