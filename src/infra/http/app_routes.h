#pragma once
// The route table the process serves on TCP and on the Unix socket. Each endpoint adds
// its route here, in the order of the process's route table.

#include "infra/http/route.h"

namespace infra::http {

RouteTable app_routes();

}  // namespace infra::http
