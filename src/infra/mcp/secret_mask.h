#pragma once
// The credentials of one configured MCP server, kept out of every text the client hands back
// or logs (infra/secret_mask.h): every header value and the URL's password, wherever they
// appear in what comes from the server or from the libraries that reached it.

#include "infra/mcp/config.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/secret_mask.h"

namespace infra::mcp {

using infra::kMasked;
using infra::SecretMask;
using infra::url_with_masked_password;

// The credentials of `definition`: every header value (of an Authorization or
// Proxy-Authorization header also what follows its scheme), and the password of its URL.
SecretMask server_mask(const McpServerDefinition& definition);

// Every text of a message read, in place: its id, result, params and error (a method name is
// only compared, never shown).
void apply_mask(const SecretMask& mask, jsonrpc::Message& message);

}  // namespace infra::mcp
