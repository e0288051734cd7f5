#pragma once
// How the MCP server's failures become error answers: its own refusals of a request (a tool,
// prompt or resource that is not there, arguments that do not read) are -32602 with their
// text; every other error, among them what a feature returned, is -32603 with its text.

#include <string>

#include "infra/mcp/jsonrpc.h"
#include "infra/result.h"

namespace app::mcp {

// The one place an error becomes an MCP error answer: InvalidParams (made by refuse()) is
// -32602, anything else (carried by failed()) -32603, each with its message.
infra::mcp::jsonrpc::ErrorObject to_mcp_error(const infra::AppError& error);
// A refusal of the request itself.
infra::AppError refuse(std::string text);
// A feature's error as the MCP answer shows it: its display text ("Invalid params: ...").
infra::AppError failed(const infra::AppError& error);

}  // namespace app::mcp
