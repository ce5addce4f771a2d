#include "movie_writer.h"

#include "output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <utility>

namespace korvane::capture {
namespace {

constexpr const char* encoder_name = "libx264";

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The outcome of one of libavformat's writes, by its return code.
Result<Done> written_if_no(int error) {
  if (error < 0) return Error{"cannot write the movie: " + av_error(error)};
  return success();
}

// H.264 in 4:2:0 needs even sides; an odd picture's last row or column is repeated.
int even(int side) { return side + side % 2; }

// BT.709 in the limited range, as the movie says it is, in fixed point with 8 bits of fraction.
std::uint8_t luma(const std::uint8_t* bgr) {
  return std::uint8_t(16 + ((47 * bgr[2] + 157 * bgr[1] + 16 * bgr[0] + 128) >> 8));
}

// The colours of the picture's part into the frame, YUV 4:2:0: the chroma of each 2 x 2 block
// from the sum of its four pixels. Only the part is converted, widened to whole blocks, since
// the rest of the frame still holds the picture before.
void convert(const Picture& picture, const Rectangle& part, AVFrame& frame) {
  const int left = int(part.x) & ~1, top = int(part.y) & ~1;
  const int right = std::min(even(int(part.x + part.width)), frame.width);
  const int bottom = std::min(even(int(part.y + part.height)), frame.height);
  const int last_column = picture.width - 1;
  for (int y = top; y < bottom; y += 2) {
    const std::uint8_t* upper = picture.pixels + std::size_t(y) * picture.stride;
    const std::uint8_t* lower =
        picture.pixels + std::size_t(std::min(y + 1, picture.height - 1)) * picture.stride;
    std::uint8_t* luma_upper = frame.data[0] + std::size_t(y) * frame.linesize[0];
    std::uint8_t* luma_lower = luma_upper + frame.linesize[0];
    std::uint8_t* blue_difference = frame.data[1] + std::size_t(y / 2) * frame.linesize[1];
    std::uint8_t* red_difference = frame.data[2] + std::size_t(y / 2) * frame.linesize[2];
    for (int x = left; x < right; x += 2) {
      const int next = std::min(x + 1, last_column);
      const std::uint8_t* block[4] = {upper + 4 * x, upper + 4 * next, lower + 4 * x,
                                      lower + 4 * next};
      luma_upper[x] = luma(block[0]);
      luma_upper[x + 1] = luma(block[1]);
      luma_lower[x] = luma(block[2]);
      luma_lower[x + 1] = luma(block[3]);
      int blue = 0, green = 0, red = 0;
      for (const std::uint8_t* pixel : block) {
        blue += pixel[0];
        green += pixel[1];
        red += pixel[2];
      }
      blue_difference[x / 2] =
          std::uint8_t(128 + ((-26 * red - 86 * green + 112 * blue + 512) >> 10));
      red_difference[x / 2] =
          std::uint8_t(128 + ((112 * red - 102 * green - 10 * blue + 512) >> 10));
    }
  }
}

// ISO 8601 in UTC with milliseconds: "2026-12-17T10:54:31.123Z".
std::string iso_8601(MovieWriter::WallClock::time_point moment) {
  const auto milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  const std::time_t seconds = std::time_t(milliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", int(milliseconds % 1000));
  return text;
}

std::int64_t microseconds_since_epoch(MovieWriter::WallClock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count();
}

// The prft flag for a UTC time at which the frame was captured (ISO/IEC 14496-12, 8.16.5).
constexpr int time_of_capture = 24;

struct Options {
  AVDictionary* entries = nullptr;
  ~Options() { av_dict_free(&entries); }
  void set(const char* key, const char* value) { av_dict_set(&entries, key, value, 0); }
};

}  // namespace

struct MovieWriter::Parts {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;  // the last picture added, in the encoder's colours
  AVPacket* packet = nullptr;
  // The last packet out of the encoder, written once the next one's time says how long its
  // picture lasts: a picture held for seconds is one frame that long.
  AVPacket* held = nullptr;
  std::int64_t keyframe_interval = 0;  // in frames
  std::int64_t last_frame = -1;
  std::int64_t last_key = 0;
  std::int64_t fragment_start = 0;
  bool fragment_asked = false;
  // When each frame sent to the encoder was on the screen, by its time on the frame grid,
  // until its packet comes out: the muxer writes it into the fragment's prft.
  std::deque<std::pair<std::int64_t, std::int64_t>> shown_at;

  ~Parts() {
    av_packet_free(&held);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};

MovieWriter::MovieWriter(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
MovieWriter::~MovieWriter() = default;

Result<std::unique_ptr<MovieWriter>> MovieWriter::open(const std::string& path, int width,
                                                       int height,
                                                       WallClock::time_point first_shown,
                                                       const EncoderSettings& settings) {
  // The libraries' own notes would break the one line a failure writes on standard error.
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name);
  if (!encoder) return Error{"ffmpeg's libraries here have no H.264 encoder (libx264)"};
  auto parts = std::make_unique<Parts>();
  if (avformat_alloc_output_context2(&parts->format, nullptr, "mov", nullptr) < 0)
    return Error{"ffmpeg's libraries here cannot write QuickTime movies"};

  AVCodecContext& codec = *(parts->codec = avcodec_alloc_context3(encoder));
  codec.width = even(width);
  codec.height = even(height);
  codec.pix_fmt = AV_PIX_FMT_YUV420P;
  codec.color_range = AVCOL_RANGE_MPEG;
  codec.colorspace = AVCOL_SPC_BT709;
  codec.color_primaries = AVCOL_PRI_BT709;
  codec.color_trc = AVCOL_TRC_BT709;
  codec.time_base = {1, frames_per_second};
  codec.framerate = {frames_per_second, 1};
  parts->keyframe_interval = std::int64_t(settings.keyframe_seconds) * frames_per_second;
  codec.gop_size = int(parts->keyframe_interval);
  codec.max_b_frames = 0;
  codec.thread_count = 1;
  if (parts->format->oformat->flags & AVFMT_GLOBALHEADER)
    codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Options codec_options;
  codec_options.set("preset", settings.preset.c_str());
  codec_options.set("tune", "zerolatency");
  if (int error = avcodec_open2(&codec, encoder, &codec_options.entries); error < 0)
    return Error{"cannot start the H.264 encoder: " + av_error(error)};

  parts->stream = avformat_new_stream(parts->format, nullptr);
  avcodec_parameters_from_context(parts->stream->codecpar, &codec);
  parts->stream->time_base = codec.time_base;
  // Made by the tool itself (create_output_file), then opened by ffmpeg through the descriptor's
  // own name in /proc, which is that file whatever the path names meanwhile, and seekable, as
  // the muxer wants; the descriptor stays open until the tool exits.
  auto created = create_output_file(path);
  if (!created) return created.error();
  const std::string output = "file:/proc/self/fd/" + std::to_string(created.value());
  if (int error = avio_open(&parts->format->pb, output.c_str(), AVIO_FLAG_WRITE); error < 0)
    return Error{"cannot write " + path + ": " + av_error(error)};
  // Each fragment goes to the file as soon as it is complete, not when a buffer fills.
  parts->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  // creation_time goes into mvhd, tkhd and mdhd (to the second); the item keeps milliseconds.
  const std::string started = iso_8601(first_shown);
  av_dict_set(&parts->format->metadata, "creation_time", started.c_str(), 0);
  av_dict_set(&parts->format->metadata, "com.korvane.started", started.c_str(), 0);
  Options format_options;
  // Fragments are cut by the writer (end_fragment), a second apart, not at keyframes: what a
  // kill can lose stays a second while keyframes, the bulk of a quiet movie, are rarer.
  format_options.set("movflags", "frag_custom+empty_moov+use_metadata_tags");
  // From each fragment's first packet's side data (attach_shown_time); without it the muxer
  // would write the time the fragment is written, a second or more after it was on screen.
  format_options.set("write_prft", "wallclock");
  if (int error = avformat_write_header(parts->format, &format_options.entries); error < 0)
    return Error{"cannot write " + path + ": " + av_error(error)};
  avio_flush(parts->format->pb);

  parts->frame = av_frame_alloc();
  parts->frame->format = codec.pix_fmt;
  parts->frame->width = codec.width;
  parts->frame->height = codec.height;
  parts->packet = av_packet_alloc();
  parts->held = av_packet_alloc();
  if (av_frame_get_buffer(parts->frame, 0) < 0 || !parts->packet || !parts->held)
    return Error{"out of memory for the movie's pictures"};
  return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(parts)));
}

Result<Done> MovieWriter::add(const Picture& picture, std::int64_t frame,
                              WallClock::time_point shown) {
  AVFrame& converted = *parts_->frame;
  if (av_frame_make_writable(&converted) < 0)
    return Error{"out of memory for the movie's pictures"};
  convert(picture, picture.changed, converted);
  return encode(frame, shown);
}

Result<Done> MovieWriter::keep(std::int64_t frame, WallClock::time_point shown) {
  return fragment_due(frame) ? encode(frame, shown) : success();
}

void MovieWriter::begin_fragment() { parts_->fragment_asked = true; }

bool MovieWriter::fragment_due(std::int64_t frame) const {
  return parts_->fragment_asked || frame - parts_->fragment_start >= frames_per_second;
}

Result<Done> MovieWriter::encode(std::int64_t frame, WallClock::time_point shown) {
  AVFrame& converted = *parts_->frame;
  converted.pts = frame;
  converted.pict_type = frame - parts_->last_key >= parts_->keyframe_interval
                            ? AV_PICTURE_TYPE_I
                            : AV_PICTURE_TYPE_NONE;
  if (fragment_due(frame)) {
    parts_->fragment_start = frame;
    parts_->fragment_asked = false;
  }
  parts_->shown_at.emplace_back(frame, microseconds_since_epoch(shown));
  if (int error = avcodec_send_frame(parts_->codec, &converted); error < 0)
    return Error{"the H.264 encoder failed: " + av_error(error)};
  parts_->last_frame = frame;
  return write_packets();
}

void MovieWriter::attach_shown_time(AVPacket& packet) {
  auto& times = parts_->shown_at;
  while (!times.empty() && times.front().first < packet.pts) times.pop_front();
  if (times.empty() || times.front().first != packet.pts) return;
  auto* reference = reinterpret_cast<AVProducerReferenceTime*>(
      av_packet_new_side_data(&packet, AV_PKT_DATA_PRFT, sizeof(AVProducerReferenceTime)));
  if (!reference) return;
  reference->wallclock = times.front().second;
  reference->flags = time_of_capture;
}

Result<Done> MovieWriter::write_packets() {
  AVPacket& packet = *parts_->packet;
  while (avcodec_receive_packet(parts_->codec, &packet) == 0) {
    if (packet.flags & AV_PKT_FLAG_KEY) parts_->last_key = packet.pts;
    attach_shown_time(packet);
    const bool fragment_ends = parts_->held->data && packet.pts == parts_->fragment_start;
    Result<Done> written = write_held(packet.pts);
    if (written && fragment_ends) written = end_fragment();
    av_packet_move_ref(parts_->held, &packet);
    if (!written) return written;
  }
  return success();
}

Result<Done> MovieWriter::write_held(std::int64_t until) {
  AVPacket& held = *parts_->held;
  if (!held.data) return success();
  held.duration = until - held.pts;
  held.stream_index = parts_->stream->index;
  av_packet_rescale_ts(&held, parts_->codec->time_base, parts_->stream->time_base);
  const int error = av_write_frame(parts_->format, &held);
  av_packet_unref(&held);
  return written_if_no(error);
}

// The fragment written so far goes to the file, with its prft, the moment it is complete.
Result<Done> MovieWriter::end_fragment() {
  return written_if_no(av_write_frame(parts_->format, nullptr));
}

Result<Done> MovieWriter::finish(std::int64_t end) {
  avcodec_send_frame(parts_->codec, nullptr);
  Result<Done> written = write_packets();
  // The last picture lasts until the stop.
  if (written) written = write_held(std::max(end, parts_->last_frame + 1));
  // The file is closed whatever failed before; the first failure is the one told.
  Result<Done> trailer = written_if_no(av_write_trailer(parts_->format));
  Result<Done> closed = written_if_no(avio_closep(&parts_->format->pb));
  if (!written) return written;
  return trailer ? closed : trailer;
}

}  // namespace korvane::capture
