#pragma once
// The MCP protocol's records as this system speaks them, declared once: what the server
// answers (initialize, the tool, prompt and resource listings, a tool call, a prompt, a
// resource read) and what the client asks (initialize, a tools/list page, a tool call). Keys
// are written in declaration order, which is the order peers have always received.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/record.h"
#include "infra/mcp/jsonrpc.h"

namespace infra::codec {

// A free value that keeps its member order (a tool's input schema as published).
template <>
struct Codec<nlohmann::ordered_json> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, nlohmann::ordered_json& out) {
    auto v = ctx.in.to_json(n);
    if (!v.ok()) return std::move(v).error();
    out = nlohmann::ordered_json(*v);
    return ok_status();
  }
  template <class J>
  static J encode(const nlohmann::ordered_json& v) { return J(v); }
  static nlohmann::ordered_json schema(SchemaDefs&) { return nlohmann::ordered_json::object(); }
};

}  // namespace infra::codec

namespace infra::mcp {

// A capability offered without options, and the client's capabilities: written {}.
struct NoOptions {
  static const codec::Record<NoOptions>& record();
};

// serverInfo and clientInfo.
struct Implementation {
  std::string name;
  std::string version;
  static const codec::Record<Implementation>& record();
};

struct ServerCapabilities {
  NoOptions prompts;
  NoOptions resources;
  NoOptions tools;
  static const codec::Record<ServerCapabilities>& record();
};

struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  Implementation server_info;
  std::string instructions;
  static const codec::Record<InitializeResult>& record();
};

struct Tool {
  std::string name;
  std::string description;
  jsonrpc::Value input_schema;
  static const codec::Record<Tool>& record();
};

struct ListToolsResult {
  std::vector<Tool> tools;
  static const codec::Record<ListToolsResult>& record();
};

// A content item of text, the only kind the server sends.
struct TextContent {
  std::string type = "text";
  std::string text;
  static const codec::Record<TextContent>& record();
};

struct CallToolResult {
  std::vector<TextContent> content;
  static const codec::Record<CallToolResult>& record();
};

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
  static const codec::Record<PromptArgument>& record();
};

struct Prompt {
  std::string name;
  std::string description;
  std::vector<PromptArgument> arguments;
  static const codec::Record<Prompt>& record();
};

struct ListPromptsResult {
  std::vector<Prompt> prompts;
  static const codec::Record<ListPromptsResult>& record();
};

struct PromptMessage {
  std::string role;
  TextContent content;
  static const codec::Record<PromptMessage>& record();
};

struct GetPromptResult {
  std::string description;
  std::vector<PromptMessage> messages;
  static const codec::Record<GetPromptResult>& record();
};

struct Resource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;
  static const codec::Record<Resource>& record();
};

struct ListResourcesResult {
  std::vector<Resource> resources;
  static const codec::Record<ListResourcesResult>& record();
};

struct ResourceTemplate {
  std::string uri_template;
  std::string name;
  std::string description;
  std::string mime_type;
  static const codec::Record<ResourceTemplate>& record();
};

struct ListResourceTemplatesResult {
  std::vector<ResourceTemplate> resource_templates;
  static const codec::Record<ListResourceTemplatesResult>& record();
};

struct ResourceContents {
  std::string uri;
  std::string mime_type;
  std::string text;
  static const codec::Record<ResourceContents>& record();
};

struct ReadResourceResult {
  std::vector<ResourceContents> contents;
  static const codec::Record<ReadResourceResult>& record();
};

// ---- the client's requests ----

struct InitializeParams {
  std::string protocol_version;
  NoOptions capabilities;
  Implementation client_info;
  static const codec::Record<InitializeParams>& record();
};

// The params of a tools/list page after the first (the first is sent without params).
struct ListToolsParams {
  std::string cursor;
  static const codec::Record<ListToolsParams>& record();
};

struct CallToolParams {
  std::string name;
  nlohmann::json arguments;  // written with its keys sorted
  static const codec::Record<CallToolParams>& record();
};

// A record as a message's params or result.
template <class T>
jsonrpc::Value to_value(const T& record) {
  return codec::encode_ordered(record);
}

}  // namespace infra::mcp
