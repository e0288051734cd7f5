#pragma once
// The source files of a benchmark corpus, and the bare tree-sitter runtime's own pass over
// them (read, parse, drop), which the benchmarks print beside their own figure.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "feature/graph/languages.h"
#include "infra/codec/paths.h"

namespace bench {

inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    auto ext = infra::codec::extension(e.path().native());
    if (ext && feature::graph::language_for_ext(*ext) != nullptr) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One parser per grammar, reused: the least the runtime needs to parse a file.
class BareParser {
 public:
  ~BareParser() {
    for (auto& [lang, parser] : parsers_) ts_parser_delete(parser);
  }
  void parse(const std::string& ext, const std::string& bytes) {
    const TSLanguage* lang = feature::graph::language_for_ext(ext)->grammar();
    TSParser*& parser = parsers_[lang];
    if (parser == nullptr) {
      parser = ts_parser_new();
      ts_parser_set_language(parser, lang);
    }
    ts_tree_delete(ts_parser_parse_string(parser, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size())));
  }

 private:
  std::map<const TSLanguage*, TSParser*> parsers_;
};

inline std::string ext_of(const std::filesystem::path& p) {
  return std::string(infra::codec::extension(p.native()).value_or(""));
}

// The best wall time of `runs` calls of f; before each, `untimed` runs off the clock.
template <class F, class U = void (*)()>
double best_seconds(int runs, F&& f, U&& untimed = [] {}) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    untimed();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace bench
