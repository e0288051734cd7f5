/*
 * Assembles the route table, handing the one shared context and registry to the endpoints that
 * need them.
 */
#include "app/routes.h"

#include "app/mcp/server.h"
#include "app/router.h"
#include "app/stream/generate_stream.h"
#include "app/stream/review_stream.h"
#include "app/stream/workflow_stream.h"

namespace app {

infra::http::RouteTable app_routes(std::shared_ptr<const feature::AppContext> app,
                                   std::shared_ptr<const CommandRegistry> registry,
                                   infra::mcp::McpServiceOptions mcp_options) {
  infra::http::RouteTable routes;
  routes.add(rpc_route(app, registry));
  // The factory holds its own share of the context, and each handler it makes is given that same
  // one.
  routes.add(infra::mcp::create_mcp_service(
      [app]() -> std::shared_ptr<const infra::mcp::McpHandler> {
        return std::make_shared<const mcp::OrvikMcpServer>(app);
      },
      std::move(mcp_options)));
  routes.add(stream::ollama_generate_route(app));
  routes.add(stream::review_execute_route());
  // The last use of registry, hence the move; rpc_route has to take its copy before this.
  routes.add(stream::workflow_execute_route(app, std::move(registry)));
  return routes;
}

}  // namespace app
