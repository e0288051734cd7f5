#pragma once
// ParamsCommand<P>: the one way to write a command with a params record. It decodes the
// request's params into P through the shared codec as a request (an object by key or an array
// by position, unknown keys ignored, null as a key left out) and hands the decoded record to
// run(). Params that do not decode are answered the way the command's rule says:
//   - by default InvalidParams with the reader's text as it is;
//   - with a prefix, InvalidParams with the prefix and then the reader's text
//     ("invalid pull params: missing field `model` ...");
//   - when lenient, run() gets the record's defaults (P{}) and no error is raised.

#include <string>
#include <string_view>
#include <utility>

#include "infra/codec/record.h"
#include "rpc/commands/command.h"

namespace rpc::commands {

struct ParamsRule {
  std::string_view prefix;
  bool lenient = false;
};

template <class P>
class ParamsCommand : public Command {
 public:
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const final {
    infra::Result<P> decoded = infra::codec::decode_request<P>(params);
    if (decoded.ok()) return run(std::move(decoded).value(), context, call);
    const ParamsRule r = rule();
    if (r.lenient) return run(P{}, context, call);
    if (r.prefix.empty()) return std::move(decoded).error();
    return infra::AppError::invalid_params(std::string(r.prefix) + decoded.error().message());
  }
  const infra::codec::RequestRecord* params_record() const final {
    return &infra::codec::request_record<P>();
  }

 protected:
  virtual ParamsRule rule() const { return {}; }
  virtual infra::Result<nlohmann::json> run(P params, const feature::AppContext& context,
                                            const CallContext& call) const = 0;
};

}  // namespace rpc::commands
