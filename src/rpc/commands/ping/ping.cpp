#include "rpc/commands/ping/ping.h"

#include "infra/codec/time.h"

namespace rpc::commands::ping {

infra::Result<nlohmann::json> PingCommand::execute(const nlohmann::json&, const feature::AppContext&,
                                                   const CallContext&) const {
  return nlohmann::json{{"status", "ok"}, {"timestamp", infra::codec::now_rfc3339()}};
}

}  // namespace rpc::commands::ping
