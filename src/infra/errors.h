#pragma once
// AppError: the one error type. Six variants with fixed JSON-RPC codes and display prefixes.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace infra {

enum class ErrorKind {
  MethodNotFound,
  InvalidParams,
  Storage,
  Observer,
  Export,
  Internal,
};

class AppError {
 public:
  AppError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static AppError method_not_found(std::string m) { return {ErrorKind::MethodNotFound, std::move(m)}; }
  static AppError invalid_params(std::string m) { return {ErrorKind::InvalidParams, std::move(m)}; }
  static AppError storage(std::string m) { return {ErrorKind::Storage, std::move(m)}; }
  static AppError observer(std::string m) { return {ErrorKind::Observer, std::move(m)}; }
  static AppError export_error(std::string m) { return {ErrorKind::Export, std::move(m)}; }
  static AppError internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

  ErrorKind kind() const { return kind_; }
  // The bare message, without the display prefix.
  const std::string& message() const { return message_; }
  // The JSON-RPC code of the variant.
  int code() const;
  // "Storage error: ", "Invalid params: ", ...
  std::string_view prefix() const;
  // Prefix followed by the message: what stream error lines and start-up failures show.
  std::string display() const;
  // {"code": ..., "message": ...}, in that order.
  nlohmann::ordered_json to_rpc_error() const;

  bool operator==(const AppError&) const = default;

 private:
  ErrorKind kind_;
  std::string message_;
};

}  // namespace infra
