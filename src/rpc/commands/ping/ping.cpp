/*
 * Answers each ping with a fixed status and a timestamp taken from the shared formatter at the
 * time of the call.
 */
#include "rpc/commands/ping/ping.h"

#include "infra/codec/time.h"

namespace rpc::commands::ping {

const infra::codec::Record<Pong>& Pong::record() {
  static const infra::codec::Record<Pong> r{"Pong",
                                            {
                                                infra::codec::required("status", &Pong::status),
                                                infra::codec::required("timestamp", &Pong::timestamp),
                                            }};
  return r;
}

infra::Result<Pong> PingCommand::run(const feature::AppContext&, const CallContext&) const {
  // The values are matched to Pong's members by position; both are strings, so a swap would still
  // compile.
  return Pong{"ok", infra::codec::now_rfc3339()};
}

}  // namespace rpc::commands::ping
