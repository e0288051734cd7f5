#pragma once
// The glob rules a folder watch filters its changes with.

#include <string>
#include <string_view>
#include <vector>

namespace infra::watch {

// True when `patterns` is empty or any pattern matches. "*.md" is taken as "the name ends
// with .md"; any other pattern is a glob tried against the last path component and then the
// whole path. A pattern that is not valid glob syntax matches nothing.
bool matches_patterns(std::string_view path, const std::vector<std::string>& patterns);

// A list of patterns compiled once, for the change handler of a watch.
class PatternSet {
 public:
  explicit PatternSet(const std::vector<std::string>& patterns);
  ~PatternSet();
  PatternSet(PatternSet&&) noexcept;
  PatternSet& operator=(PatternSet&&) noexcept;

  bool matches(std::string_view path) const;

 private:
  struct Compiled;
  std::vector<Compiled> compiled_;
  bool match_all_ = false;
};

}  // namespace infra::watch
