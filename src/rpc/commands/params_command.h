#pragma once
// ParamsCommand<P, R>: the one way to write a command with a params record. It decodes the
// request's params into P through the shared codec as a request (an object by key or an array
// by position, unknown keys ignored, null as a key left out) and hands the decoded record to
// run(). Params that do not decode are answered the way the command's rule says:
//   - by default InvalidParams with the reader's text as it is;
//   - with a prefix, InvalidParams with the prefix and then the reader's text
//     ("invalid pull params: missing field `model` ...");
//   - when lenient, run() gets the record's defaults (P{}) and no error is raised.
// R is what run() gives back: a record (or any field type), which /rpc writes straight from
// the record and execute() encodes, or a json value as it is.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "infra/codec/record.h"
#include "rpc/commands/command.h"

namespace rpc::commands {

struct ParamsRule {
  std::string_view prefix;
  bool lenient = false;
};

template <class P, class R = nlohmann::json>
class ParamsCommand : public Command {
 public:
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const final {
    infra::Result<R> result = decode_and_run(params, context, call);
    if constexpr (std::is_same_v<R, nlohmann::json>) {
      return result;
    } else {
      if (!result.ok()) return std::move(result).error();
      return infra::codec::encode_json(*result);
    }
  }
  infra::Status write_result(const nlohmann::json& params, const feature::AppContext& context,
                             const CallContext& call, std::string& out) const final {
    infra::Result<R> result = decode_and_run(params, context, call);
    if (!result.ok()) return std::move(result).error();
    infra::codec::append_sorted_json_text(out, *result);
    return infra::ok_status();
  }
  const infra::codec::RequestRecord* params_record() const final {
    return &infra::codec::request_record<P>();
  }

 protected:
  virtual ParamsRule rule() const { return {}; }
  virtual infra::Result<R> run(P params, const feature::AppContext& context,
                               const CallContext& call) const = 0;

 private:
  infra::Result<R> decode_and_run(const nlohmann::json& params, const feature::AppContext& context,
                                  const CallContext& call) const {
    infra::Result<P> decoded = infra::codec::decode_request<P>(params);
    if (decoded.ok()) return run(std::move(decoded).value(), context, call);
    const ParamsRule r = rule();
    if (r.lenient) return run(P{}, context, call);
    if (r.prefix.empty()) return std::move(decoded).error();
    return infra::AppError::invalid_params(std::string(r.prefix) + decoded.error().message());
  }
};

}  // namespace rpc::commands
