/*
 * Cuts a template once, at construction, into the literal pieces around its variables, dropping
 * the names. Building a URI interleaves those pieces with values; matching strips the outer pieces
 * and splits what remains at the inner ones.
 */
#include "infra/mcp/uri_template.h"

#include <cstdlib>

namespace infra::mcp {

UriTemplate::UriTemplate(std::string_view text, UriEnds ends) : text_(text), ends_(ends) {
  std::string_view rest = text;
  while (true) {
    const std::size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    const std::size_t close = rest.find('}', open);
    if (close == std::string_view::npos) std::abort();  // a declaration mistake
    // Two variables side by side could split their text anywhere.
    if (open == 0 && !literals_.empty()) std::abort();
    literals_.emplace_back(rest.substr(0, open));
    rest.remove_prefix(close + 1);
  }
  if (literals_.empty()) std::abort();
  literals_.emplace_back(rest);
}

std::string UriTemplate::expand(std::initializer_list<std::string_view> values) const {
  std::string out = literals_.front();
  auto value = values.begin();
  for (std::size_t i = 1; i < literals_.size(); ++i) {
    if (value != values.end()) out += *value++;
    out += literals_[i];
  }
  return out;
}

std::optional<std::vector<std::string_view>> UriTemplate::match(std::string_view uri) const {
  const std::string& lead = literals_.front();
  const std::string& trail = literals_.back();
  if (!uri.starts_with(lead) || !uri.ends_with(trail)) return std::nullopt;
  std::string_view rest = uri;
  // An empty end is skipped, since every text begins and ends with it and its loop would never
  // finish.
  if (ends_ == UriEnds::repeatable) {
    while (!lead.empty() && rest.starts_with(lead)) rest.remove_prefix(lead.size());
    while (!trail.empty() && rest.ends_with(trail)) rest.remove_suffix(trail.size());
  } else {
    // The two ends may not share characters: for "ab{x}ba" the URI "aba" passes both checks above,
    // but after "ab" only "a" is left to take "ba" from.
    if (uri.size() < lead.size() + trail.size()) return std::nullopt;
    rest.remove_prefix(lead.size());
    rest.remove_suffix(trail.size());
  }
  std::vector<std::string_view> values;
  values.reserve(literals_.size() - 1);
  for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
    const std::string& between = literals_[i];
    const std::size_t at = rest.find(between);
    // A second separator would make the split ambiguous: with "a/{x}/{y}", "a/1/2" gives 1 and 2,
    // while "a/1/2/3" is no match.
    if (at == std::string_view::npos || rest.find(between, at + between.size()) != std::string_view::npos) {
      return std::nullopt;
    }
    values.push_back(rest.substr(0, at));
    rest.remove_prefix(at + between.size());
  }
  values.push_back(rest);
  return values;
}

}  // namespace infra::mcp
