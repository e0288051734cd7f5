/*
 * Ties a method name to a request of one id and an answer of one string. The command's run takes
 * the params as a typed struct rather than JSON, and UnwatchParams::record() describes how that
 * struct maps to its keys.
 */
#pragma once
// source.unwatch: ends one of the host's file watches.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::source {

struct UnwatchParams {
  std::string id;
  static const infra::codec::Record<UnwatchParams>& record();
};

using Unwatched = OneMember<"unwatched", std::string>;

// UnwatchParams -> {"unwatched": id}.
class SourceUnwatchCommand final : public ParamsCommand<UnwatchParams, Unwatched> {
 public:
  std::string_view method() const override { return "source.unwatch"; }

 protected:
  infra::Result<Unwatched> run(UnwatchParams params, const feature::AppContext& context,
                               const CallContext& call) const override;
};

}  // namespace rpc::commands::source
