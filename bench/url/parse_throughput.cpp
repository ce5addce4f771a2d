// Parse throughput of korvane::url against Node's built-in URL on the same
// corpus (realistic addresses plus the WPT inputs with their bases), measured
// in the same run. The two sides take turns, so that load from other work on
// the machine falls on both; it prints the median of each side's rounds and
// the median ratio of the rounds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "wpt_data.h"

namespace {

// Each round runs this side once and Node once, in turn. Each side's figure for a round is its
// median pass time.
constexpr int rounds = 7;
// Warm-up and timed pass counts are handed to the Node script too, so both sides do the same
// number of passes.
constexpr int warmup_passes = 20;
constexpr int measured_passes = 100;

struct Entry {
  std::string input;
  // Only WPT entries whose base is a text carry one. Realistic addresses are parsed without a
  // base.
  std::optional<std::string> base;
};

std::vector<Entry> load_corpus() {
  std::vector<Entry> corpus;
  std::ifstream realistic(KORVANE_URL_BENCH_DIR "/realistic-addresses.txt");
  // The realistic file gives one address per line. If the file is missing, it adds nothing.
  for (std::string line; std::getline(realistic, line);) corpus.push_back({line, std::nullopt});
  if (const std::optional<nlohmann::json> wpt = load_wpt_file("urltestdata.json")) {
    for (const nlohmann::json& test : *wpt) {
      // Non-object entries in the WPT data, such as comment strings, are skipped.
      if (!test.is_object()) continue;
      Entry entry{test["input"], std::nullopt};
      if (test["base"].is_string()) entry.base = test["base"];
      corpus.push_back(std::move(entry));
    }
  } else {
    std::cerr << "WPT URL data not found; measuring the realistic addresses only\n";
  }
  return corpus;
}

// Both sides parse the base on every entry, as `new URL(input, base)` does.
std::size_t parse_pass(const std::vector<Entry>& corpus) {
  std::size_t sink = 0;
  for (const Entry& entry : corpus) {
    std::optional<korvane::url::Url> base;
    if (entry.base) {
      base = korvane::url::parse(*entry.base);
      // An entry whose base fails to parse is skipped entirely, not parsed without a base.
      if (!base) continue;
    }
    // Summing the href lengths gives the loop an observable result, so the parsing cannot be
    // dropped as unused.
    if (const auto url = korvane::url::parse(entry.input, base ? &*base : nullptr))
      sink += url->href().size();
  }
  return sink;
}

// nth_element places the middle element without a full sort. For 100 values it returns element 50,
// the upper of the two middle ones.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double median_pass_ns(const std::vector<Entry>& corpus) {
  std::size_t sink = 0;
  for (int i = 0; i < warmup_passes; ++i) sink += parse_pass(corpus);
  std::vector<double> times;
  for (int i = 0; i < measured_passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sink += parse_pass(corpus);
    times.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  // A zero sink means no entry parsed in any pass, so the timing measured no successful parse.
  if (sink == 0) std::cerr << "nothing parsed\n";
  return median(times);
}

std::filesystem::path write_corpus_for_node(const std::vector<Entry>& corpus) {
  nlohmann::json entries = nlohmann::json::array();
  for (const Entry& entry : corpus) {
    // Each entry becomes a two-element array [input, base], with null when there is no base.
    entries.push_back({entry.input, entry.base ? nlohmann::json(*entry.base) : nlohmann::json()});
  }
  std::string path = (std::filesystem::temp_directory_path() / "korvane-url-bench-XXXXXX").string();
  // mkstemp creates the file by rewriting the X's of the name in place. The descriptor is closed
  // and the file reopened by name to write the JSON. On failure the path returned is empty.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << entries.dump();
  return path;
}

std::optional<double> node_median_pass_ns(const std::filesystem::path& corpus_file) {
  const std::string command = "node '" KORVANE_URL_BENCH_DIR "/node_url_throughput.mjs' '" +
                              corpus_file.string() + "' " + std::to_string(measured_passes) + " " +
                              std::to_string(warmup_passes);
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    // A non-zero exit status gives no figure. If popen itself fails, the output stays empty and
    // fails the check below.
    if (pclose(pipe) != 0) return std::nullopt;
  }
  // Parsing without exceptions turns bad output into a discarded value, which is not an object, so
  // no figure is returned instead of a throw.
  const nlohmann::json result = nlohmann::json::parse(output, nullptr, false);
  if (!result.is_object() || !result.contains("median_ns")) return std::nullopt;
  return result["median_ns"].get<double>();
}

// Example: 1,000 entries in a 2,000,000 ns pass give 500,000 parses per second.
double parses_per_second(std::size_t entries, double pass_ns) { return entries / (pass_ns / 1e9); }

}  // namespace

int main() {
  const std::vector<Entry> corpus = load_corpus();
  const std::filesystem::path corpus_file = write_corpus_for_node(corpus);
  std::vector<double> ours, node, ratios;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(parses_per_second(corpus.size(), median_pass_ns(corpus)));
    const std::optional<double> node_pass_ns = node_median_pass_ns(corpus_file);
    // A failed Node run ends the rounds. That round then has our figure but no Node one, which the
    // size check below catches.
    if (!node_pass_ns) break;
    node.push_back(parses_per_second(corpus.size(), *node_pass_ns));
    ratios.push_back(ours.back() / node.back());
  }
  std::filesystem::remove(corpus_file);

  std::printf("corpus: %zu addresses; %d rounds, each the median of %d passes\n", corpus.size(),
              rounds, measured_passes);
  std::printf("korvane::url::parse   %10.0f parses/s (median)\n", median(ours));
  if (node.size() != ours.size()) {
    std::fprintf(stderr, "node did not run; no reference figure\n");
    return 1;
  }
  std::printf("node URL (reference)  %10.0f parses/s (median)\n", median(node));
  std::printf("ratio ours / node     %10.2f (median of rounds; lowest %.2f, highest %.2f)\n",
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
