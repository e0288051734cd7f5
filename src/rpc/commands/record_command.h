#pragma once
// RecordCommand<R>: a command that reads no params and answers with a record R. run() gives the
// record; /rpc writes it straight from the record, execute() encodes it as a value.

#include <string>
#include <utility>

#include "infra/codec/record.h"
#include "rpc/commands/command.h"

namespace rpc::commands {

template <class R>
class RecordCommand : public Command {
 public:
  infra::Result<nlohmann::json> execute(const nlohmann::json&, const feature::AppContext& context,
                                        const CallContext& call) const final {
    infra::Result<R> result = run(context, call);
    if (!result.ok()) return std::move(result).error();
    return infra::codec::encode_json(*result);
  }
  infra::Status write_result(const nlohmann::json&, const feature::AppContext& context,
                             const CallContext& call, std::string& out) const final {
    infra::Result<R> result = run(context, call);
    if (!result.ok()) return std::move(result).error();
    infra::codec::append_sorted_json_text(out, *result);
    return infra::ok_status();
  }

 protected:
  virtual infra::Result<R> run(const feature::AppContext& context, const CallContext& call) const = 0;
};

}  // namespace rpc::commands
