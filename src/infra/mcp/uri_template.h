#pragma once
// UriTemplate: a resource URI template as the MCP listings publish it ("orvik://agents/{id}"):
// literal text with variables in braces, which a URI is matched against and built from. The
// variables are taken in their order; their names only document them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace infra::mcp {

// How the literal text before the first variable and after the last stands in a URI.
enum class UriEnds : std::uint8_t {
  once,        // each once
  repeatable,  // each may stand several times over, read as once
};

class UriTemplate {
 public:
  // `text` holds at least one variable and no two side by side, every brace closed: anything
  // else is a declaration mistake, which ends the process.
  explicit UriTemplate(std::string_view text, UriEnds ends = UriEnds::once);

  const std::string& text() const { return text_; }

  // The template with `values` in place of its variables, in their order; a variable without
  // a value is left empty.
  std::string expand(std::initializer_list<std::string_view> values) const;

  // The values of the variables in `uri`, in their order, pointing into it; none when it does
  // not match. A URI matches when it begins with the text before the first variable and ends
  // with the text after the last (each taken off once, or as often as it stands with
  // UriEnds::repeatable), and the text between two variables stands exactly once in what is
  // left after the variable before. The last variable takes the rest. Values may be empty.
  std::optional<std::vector<std::string_view>> match(std::string_view uri) const;

 private:
  std::string text_;
  UriEnds ends_;
  std::vector<std::string> literals_;  // around the variables: one more than there are variables
};

}  // namespace infra::mcp
