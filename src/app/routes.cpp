#include "app/routes.h"

#include "app/router.h"
#include "app/stream/generate_stream.h"
#include "app/stream/review_stream.h"
#include "app/stream/workflow_stream.h"

namespace infra::http {

RouteTable app_routes(std::shared_ptr<const AppContext> app, mcp::McpServiceOptions mcp_options) {
  RouteTable routes;
  routes.add(rpc_route());
  routes.add(mcp::create_mcp_service(std::move(app), std::move(mcp_options)));
  routes.add(stream::ollama_generate_route());
  routes.add(stream::review_execute_route());
  routes.add(stream::workflow_execute_route());
  return routes;
}

}  // namespace infra::http
