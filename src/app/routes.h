#pragma once
// The route table the process serves on TCP and on the Unix socket. Each endpoint adds
// its route here, in the order of the process's route table.

#include <memory>

#include "infra/http/route.h"
#include "infra/mcp/service.h"

namespace infra::http {

RouteTable app_routes(std::shared_ptr<const AppContext> app, mcp::McpServiceOptions mcp_options = {});

}  // namespace infra::http
