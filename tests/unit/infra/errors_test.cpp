/*
 * Checks, one table row per AppError factory, that the numeric code, the prefixed display text and
 * the serialized RPC error agree with the expected values.
 */
#include "infra/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace infra {
namespace {

TEST(AppErrorTest, CodesAndPrefixes) {
  struct Case {
    AppError error;
    int code;
    const char* display;
  };
  const Case cases[] = {
      {AppError::method_not_found("x"), -32601, "Method not found: x"},
      {AppError::invalid_params("x"), -32602, "Invalid params: x"},
      {AppError::storage("x"), 1001, "Storage error: x"},
      {AppError::observer("x"), 1002, "Observer error: x"},
      {AppError::export_error("x"), 1003, "Export error: x"},
      {AppError::internal("x"), -32603, "Internal error: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.display(), c.display);
    // Compared as text, so key order and spacing count too; the message is the bare "x", without
    // the prefix that display() adds.
    EXPECT_EQ(c.error.to_rpc_error().dump(),
              "{\"code\":" + std::to_string(c.code) + ",\"message\":\"x\"}");
  }
}

}  // namespace
}  // namespace infra
