/*
 * Declares the agent.get request and its command. The request inherits its folders and their
 * conversion to store parameters, and adds the id; the command receives it already decoded.
 */
#pragma once
// agent.get: one agent definition by id from the request's folders, or null.

#include <optional>
#include <string>

#include "feature/agent/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/catalog_folders.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::agent {

struct AgentGetParams : AgentFolderParams {
  std::string id;
  static const infra::codec::Record<AgentGetParams>& record();
};

class AgentGetCommand final
    : public ParamsCommand<AgentGetParams, std::optional<feature::agent::AgentDefinition>> {
 public:
  std::string_view method() const override { return "agent.get"; }

 protected:
  // An empty optional is a successful answer, meaning no such agent; errors travel in the Result
  // around it.
  infra::Result<std::optional<feature::agent::AgentDefinition>> run(AgentGetParams p,
                                                                    const feature::AppContext& context,
                                                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::agent
