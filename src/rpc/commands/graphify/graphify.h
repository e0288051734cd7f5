#pragma once
// The graphify.* commands: whether graphify can be started, a run with the host's arguments,
// and questions about a project's stored graph.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::graphify {

struct GraphifyRunParams {
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::uint64_t> timeout_ms;  // absent or null: 480 s
  static const infra::codec::Record<GraphifyRunParams>& record();
};

struct GraphifyProjectQueryParams {
  std::string data_root;
  std::string project_name;
  std::vector<std::string> questions;
  static const infra::codec::Record<GraphifyProjectQueryParams>& record();
};

// no params -> {"ready", "bin": the program or null}
class GraphifyStatusCommand final : public Command {
 public:
  std::string_view method() const override { return "graphify.status"; }
  bool waits_outside() const override { return true; }  // availability probes
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

// GraphifyRunParams -> {"ok", "logTail", "message", "exitCode"} for any exit status. The
// child ends when the request is abandoned.
class GraphifyRunCommand final : public ParamsCommand<GraphifyRunParams> {
 public:
  std::string_view method() const override { return "graphify.run"; }
  bool waits_outside() const override { return true; }  // graphify

 protected:
  infra::Result<nlohmann::json> run(GraphifyRunParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// GraphifyProjectQueryParams -> {"projectName", "answers"}
class GraphifyProjectQueryCommand final : public ParamsCommand<GraphifyProjectQueryParams> {
 public:
  std::string_view method() const override { return "graphify.project.query"; }
  bool waits_outside() const override { return true; }  // graphify

 protected:
  infra::Result<nlohmann::json> run(GraphifyProjectQueryParams params,
                                    const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::graphify
