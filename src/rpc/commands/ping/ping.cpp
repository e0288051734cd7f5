#include "rpc/commands/ping/ping.h"

#include "infra/codec/record.h"
#include "infra/codec/time.h"

namespace rpc::commands::ping {

namespace {

struct Pong {
  std::string status = "ok";
  std::string timestamp;
  static const infra::codec::Record<Pong>& record() {
    static const infra::codec::Record<Pong> r{"Pong", {
        infra::codec::required("status", &Pong::status),
        infra::codec::required("timestamp", &Pong::timestamp),
    }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> PingCommand::execute(const nlohmann::json&, const feature::AppContext&,
                                                   const CallContext&) const {
  return infra::codec::encode_json(Pong{"ok", infra::codec::now_rfc3339()});
}

}  // namespace rpc::commands::ping
