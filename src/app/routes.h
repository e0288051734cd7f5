#pragma once
// The route table the process serves on TCP and on the Unix socket. Each endpoint adds its
// route here; the order is the order routes are matched in.

#include <memory>

#include "app/registry.h"
#include "feature/app_context.h"
#include "infra/http/route.h"
#include "infra/mcp/service.h"

namespace app {

// Every route keeps what it needs of `app` and `registry` alive.
infra::http::RouteTable app_routes(std::shared_ptr<const feature::AppContext> app,
                                   std::shared_ptr<const CommandRegistry> registry,
                                   infra::mcp::McpServiceOptions mcp_options = {});

}  // namespace app
