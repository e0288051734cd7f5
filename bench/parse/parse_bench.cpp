// parse_file on one thread over a corpus of the six extensions (bench/parse/run.sh makes one),
// beside the bare runtime reading, parsing and dropping the same files with reused parsers.
// usage: bench_parse CORPUS_DIR

#include <cstdio>
#include <filesystem>
#include <string>

#include "../lib/corpus_files.h"
#include "feature/graph/parse.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const auto files = bench::corpus_files(argv[1]);
  std::size_t bytes = 0;
  for (const auto& f : files) bytes += std::filesystem::file_size(f);
  const double mb = static_cast<double>(bytes) / 1e6;

  std::size_t nodes = 0;
  const double bare = bench::best_seconds(3, [&] {
    bench::BareParser parser;
    for (const auto& f : files) parser.parse(bench::ext_of(f), bench::read_all(f));
  });
  const double ours = bench::best_seconds(3, [&] {
    nodes = 0;
    for (const auto& f : files) {
      auto symbols = feature::graph::parse::parse_file(f, bench::read_all(f));
      if (symbols) nodes += symbols->nodes.size();
    }
  });
  std::printf("corpus: %zu files, %.1f MB, %zu nodes\n", files.size(), mb, nodes);
  std::printf("bare runtime (read, parse, drop): %7.2f MB/s\n", mb / bare);
  std::printf("parse_file (read, parse, extract): %7.2f MB/s   ratio %.2f (target >= 0.9)\n", mb / ours,
              bare / ours);

  // The largest file alone: 30,000 top-level statements walked with a cursor.
  std::filesystem::path largest;
  for (const auto& f : files) {
    if (largest.empty() || std::filesystem::file_size(f) > std::filesystem::file_size(largest)) largest = f;
  }
  const std::string text = bench::read_all(largest);
  const double big_bare = bench::best_seconds(3, [&] { bench::BareParser().parse(bench::ext_of(largest), text); });
  const double big_ours = bench::best_seconds(3, [&] { feature::graph::parse::parse_file(largest, text); });
  std::printf("largest file %s (%.0f KB): bare %.1f ms, parse_file %.1f ms, ratio %.2f\n",
              largest.filename().c_str(), static_cast<double>(text.size()) / 1e3, big_bare * 1e3, big_ours * 1e3,
              big_bare / big_ours);
  return 0;
}
