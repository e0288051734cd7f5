#include "infra/http/app_routes.h"

#include "infra/router.h"

namespace infra::http {

RouteTable app_routes() {
  RouteTable routes;
  routes.add(rpc_route());
  return routes;
}

}  // namespace infra::http
