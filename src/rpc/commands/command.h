#pragma once
// Command: one JSON-RPC method. Command objects hold no state; one instance serves all calls
// at once from any work thread.

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "infra/call_context.h"
#include "infra/codec/json_writer.h"
#include "infra/result.h"

namespace feature { class AppContext; }
namespace infra::codec { struct RequestRecord; }

namespace rpc::commands {

using infra::CallContext;

// Where a call of a command runs; each command states its own.
enum class Runs {
  // The I/O thread that read the request, saving two thread hops: for a command whose work is
  // bounded and touches no storage, file, child process or network (an atomic or a
  // mutex-guarded record in memory at most).
  io_thread,
  // A thread of the work pool: every other command, unless it waits outside.
  work_pool,
  // The elastic pool the streams use: for a command that may wait on a program, a model or a
  // remote server, so that a slow child or peer never holds a work-pool thread and never makes
  // another command wait for one.
  elastic_pool,
};

class Command {
 public:
  virtual ~Command() = default;
  // The method name the command is registered under.
  virtual std::string_view method() const = 0;
  // Decodes `params` (JSON null when the request had none) and runs the call on a work thread.
  virtual infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                                const feature::AppContext& context,
                                                const CallContext& call) const = 0;
  // Runs the call as execute() does and appends its result's compact JSON text to `out`, the
  // bytes of execute()'s value (keys sorted): how /rpc answers. A command whose result is a
  // record writes it from the record (ParamsCommand), without building the value first. On
  // failure what `out` holds is to be dropped.
  virtual infra::Status write_result(const nlohmann::json& params, const feature::AppContext& context,
                                     const CallContext& call, std::string& out) const {
    auto result = execute(params, context, call);
    if (!result.ok()) return std::move(result).error();
    infra::codec::append_compact(out, *result);
    return infra::ok_status();
  }
  // Where its calls run.
  virtual Runs runs() const { return Runs::work_pool; }
  // The record its params decode into (for checks over every command); none for a command
  // that reads no params.
  virtual const infra::codec::RequestRecord* params_record() const { return nullptr; }
};

}  // namespace rpc::commands
