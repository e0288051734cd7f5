#pragma once
// agent.list: the agent summaries of the request's folders, sorted by name, paged on request.

#include <cstdint>
#include <optional>
#include <string>

#include "feature/agent/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/catalog_folders.h"
#include "rpc/commands/list_result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::agent {

struct AgentListParams : AgentFolderParams {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> cursor;
  static const infra::codec::Record<AgentListParams>& record();
};

using AgentsPage = ListPage<feature::agent::AgentSummary, "agents">;

class AgentListCommand final : public ParamsCommand<AgentListParams, AgentsPage> {
 public:
  std::string_view method() const override { return "agent.list"; }

 protected:
  // {"agents": [...]}, or a page and "nextCursor" when `limit` or `cursor` is given.
  infra::Result<AgentsPage> run(AgentListParams p, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::agent
