/*
 * Turns errors into MCP error objects, the kind alone choosing the code.
 */
#include "app/mcp/errors.h"

#include <utility>

namespace app::mcp {

namespace jsonrpc = infra::mcp::jsonrpc;
using infra::AppError;

jsonrpc::ErrorObject to_mcp_error(const AppError& error) {
  const std::int64_t code =
      error.kind() == infra::ErrorKind::InvalidParams ? jsonrpc::kInvalidParams : jsonrpc::kInternalError;
  return {code, error.message(), std::nullopt};
}

AppError refuse(std::string text) { return AppError::invalid_params(std::move(text)); }
// Rewrapping as Internal makes even a feature's own InvalidParams go out as -32603.
AppError failed(const AppError& error) { return AppError::internal(error.display()); }

}  // namespace app::mcp
