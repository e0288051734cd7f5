/*
 * Builds a new table on each call, with the rpc route ahead of the generate stream's.
 */
#include "infra/http/app_routes.h"

#include "infra/router.h"
#include "infra/stream/generate_stream.h"

namespace infra::http {

RouteTable app_routes() {
  RouteTable routes;
  routes.add(rpc_route());
  routes.add(stream::ollama_generate_route());
  return routes;
}

}  // namespace infra::http
