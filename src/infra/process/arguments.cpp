/*
 * A leading dash is met in two ways: values are refused, paths rewritten.
 */
#include "infra/process/arguments.h"

#include "infra/codec/unicode.h"

namespace infra::process {

Status refuse_option_like(std::string_view what, std::string_view value) {
  if (!codec::trim(value).starts_with('-')) return ok_status();
  return AppError::invalid_params(std::string(what) + " must not begin with \"-\": " + std::string(value));
}

std::string path_operand(std::string_view path) {
  // A lone "-" becomes "./-", a file rather than standard input.
  if (path.starts_with('-')) return "./" + std::string(path);
  return std::string(path);
}

}  // namespace infra::process
