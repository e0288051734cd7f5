/*
 * Decides whether a changed path passes a list of glob patterns. Building a set translates each
 * glob into an RE2 expression once, so a later match only runs the compiled forms, stopping at the
 * first hit. A glob that fails to translate or compile keeps its place in the list but can never
 * hit, so a list of nothing but bad globs rejects every path, while an empty list accepts every
 * path.
 */
#include "infra/watch/glob_patterns.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "infra/codec/unicode.h"

namespace infra::watch {
namespace {

// Translates a glob into an anchored RE2 pattern; nullopt when the glob is invalid or can
// match nothing (a set made only of reversed ranges).
std::optional<std::string> glob_to_regex(std::string_view glob) {
  std::vector<char32_t> cps;
  for (const char *p = glob.data(), *end = p + glob.size(); p < end;) {
    char32_t c = codec::decode_utf8(p, end);
    if (c == codec::kInvalidScalar) return std::nullopt;
    cps.push_back(c);
  }
  // Literals go out as code point escapes, so a character such as "." or "+" has no regex meaning,
  // inside a set or outside: "." becomes \x{2e}.
  auto hex = [](char32_t c) { return "\\x{" + fmt::format("{:x}", static_cast<std::uint32_t>(c)) + "}"; };
  const std::size_t n = cps.size();
  std::string out;
  bool last_was_recursive = false;
  for (std::size_t i = 0; i < n;) {
    char32_t c = cps[i];
    if (c == '?') {
      out += ".";
      ++i;
      last_was_recursive = false;
    } else if (c == '*') {
      std::size_t start = i;
      while (i < n && cps[i] == '*') ++i;
      std::size_t count = i - start;
      if (count > 2) return std::nullopt;
      if (count == 1) {
        out += ".*";
        last_was_recursive = false;
        continue;
      }
      // "**" must be a whole path component.
      if (start != 0 && cps[start - 1] != '/') return std::nullopt;
      if (i == n) {
        out += ".*";
      } else if (cps[i] == '/') {
        ++i;
        if (!last_was_recursive) out += "(?:.*/)?";
        last_was_recursive = true;
        continue;
      } else {
        return std::nullopt;
      }
      last_was_recursive = false;
    } else if (c == '[') {
      bool negated = i + 1 < n && cps[i + 1] == '!';
      std::size_t body = negated ? i + 2 : i + 1;
      // The first character of the set may be "]" itself.
      std::size_t close = body + 1;
      while (close < n && cps[close] != ']') ++close;
      if (close >= n) return std::nullopt;
      std::string set;
      for (std::size_t k = body; k < close;) {
        // A "-" makes a range only with a character after it inside the set, so in "[a-]" it
        // stands for itself.
        if (k + 2 < close && cps[k + 1] == '-') {
          if (cps[k] <= cps[k + 2]) set += hex(cps[k]) + "-" + hex(cps[k + 2]);
          k += 3;
        } else {
          set += hex(cps[k]);
          k += 1;
        }
      }
      // Only reversed ranges leave the set empty: "[z-a]" can match nothing, while "[!z-a]"
      // excludes nothing and so takes any one character.
      if (set.empty()) {
        if (!negated) return std::nullopt;
        out += ".";
      } else {
        out += (negated ? "[^" : "[") + set + "]";
      }
      i = close + 1;
      last_was_recursive = false;
    } else {
      out += hex(c);
      ++i;
      last_was_recursive = false;
    }
  }
  return out;
}

// The last path component, or "" for a path that has none ("/", "..", "").
std::string_view file_name(std::string_view path) {
  // Each round drops a trailing "/." and looks again: "a/b/." becomes "a/b", which gives "b".
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    if (last == "." || last == "..") return {};
    return last;
  }
}

}  // namespace

struct PatternSet::Compiled {
  bool markdown = false;           // the "*.md" shortcut
  std::unique_ptr<RE2> regex;      // null for an invalid glob: never matches
};

PatternSet::PatternSet(const std::vector<std::string>& patterns) : match_all_(patterns.empty()) {
  RE2::Options options;
  options.set_log_errors(false);
  // Lets "." match a newline, which a file name may contain.
  options.set_dot_nl(true);
  for (const auto& pattern : patterns) {
    Compiled compiled;
    if (pattern == "*.md") {
      compiled.markdown = true;
    } else if (auto regex = glob_to_regex(pattern)) {
      auto re = std::make_unique<RE2>(*regex, options);
      if (re->ok()) compiled.regex = std::move(re);
    }
    compiled_.push_back(std::move(compiled));
  }
}

// Defaulted here, where Compiled is a complete type, as destroying or moving the vector needs.
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;

bool PatternSet::matches(std::string_view path) const {
  if (match_all_) return true;
  std::string_view name = file_name(path);
  for (const auto& c : compiled_) {
    if (c.markdown) {
      if (name.size() >= 3 && name.substr(name.size() - 3) == ".md") return true;
    } else if (c.regex) {
      // FullMatch must cover the whole text. Trying the name first lets "a.txt" match in any
      // folder; a glob with a "/" can match only the path.
      if (RE2::FullMatch(name, *c.regex) || RE2::FullMatch(path, *c.regex)) return true;
    }
  }
  return false;
}

bool matches_patterns(std::string_view path, const std::vector<std::string>& patterns) {
  return PatternSet(patterns).matches(path);
}

}  // namespace infra::watch
