/*
 * Turns an error's kind into its JSON-RPC code and its display prefix. display joins prefix and
 * message, while to_rpc_error puts the bare message beside the code. The two switches have no
 * default, so a compiler can warn when a new kind lacks a case.
 */
#include "infra/errors.h"

#include <nlohmann/json.hpp>

namespace infra {

int AppError::code() const {
  switch (kind_) {
    case ErrorKind::MethodNotFound: return -32601;
    case ErrorKind::InvalidParams: return -32602;
    case ErrorKind::Storage: return 1001;
    case ErrorKind::Observer: return 1002;
    case ErrorKind::Export: return 1003;
    case ErrorKind::Internal: return -32603;
  }
  // Reached only for a value outside the enumerators, which then counts as internal.
  return -32603;
}

std::string_view AppError::prefix() const {
  switch (kind_) {
    case ErrorKind::MethodNotFound: return "Method not found: ";
    case ErrorKind::InvalidParams: return "Invalid params: ";
    case ErrorKind::Storage: return "Storage error: ";
    case ErrorKind::Observer: return "Observer error: ";
    case ErrorKind::Export: return "Export error: ";
    case ErrorKind::Internal: return "Internal error: ";
  }
  return "Internal error: ";
}

std::string AppError::display() const {
  std::string out(prefix());
  out += message_;
  return out;
}

nlohmann::ordered_json AppError::to_rpc_error() const {
  nlohmann::ordered_json out;
  out["code"] = code();
  out["message"] = message_;
  return out;
}

}  // namespace infra
