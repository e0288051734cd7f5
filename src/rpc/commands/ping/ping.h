/*
 * A command without params: its run() fills a Pong, and Pong's record() names the members for the
 * codec.
 */
#pragma once
// ping: answers {"status":"ok","timestamp":<now, RFC 3339 UTC>} whatever its params hold.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/record_command.h"

namespace rpc::commands::ping {

struct Pong {
  std::string status = "ok";
  std::string timestamp;
  static const infra::codec::Record<Pong>& record();
};

class PingCommand final : public RecordCommand<Pong> {
 public:
  std::string_view method() const override { return "ping"; }
  // Reading the clock and filling two strings is short enough for the I/O thread.
  Runs runs() const override { return Runs::io_thread; }

 protected:
  infra::Result<Pong> run(const feature::AppContext& context, const CallContext& call) const override;
};

}  // namespace rpc::commands::ping
