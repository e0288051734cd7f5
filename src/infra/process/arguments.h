#pragma once
// Values a request hands to an outside program as arguments: none may read as one of the
// program's options.

#include <string>
#include <string_view>

#include "infra/result.h"

namespace infra::process {

// InvalidParams "{what} must not begin with \"-\": {value}" when `value`, trimmed, begins with
// "-"; ok otherwise.
Status refuse_option_like(std::string_view what, std::string_view value);

// `path` as an argument that cannot read as an option: a path beginning with "-" gets "./" put
// before it (the same file); any other is unchanged.
std::string path_operand(std::string_view path);

}  // namespace infra::process
