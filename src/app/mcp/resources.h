#pragma once
// The MCP server's resources under orvik://: an agent's and a workflow's definition as YAML
// (read from the default folders), and the context of each delegated step on offer as JSON.

#include <string_view>

#include "infra/mcp/records.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace app::mcp {

// The delegated steps on offer, one resource each.
infra::mcp::ListResourcesResult list_resources(const feature::AppContext& ctx);
// The three URI templates.
infra::mcp::ListResourceTemplatesResult list_resource_templates();
// The one content item under `uri`; refused for a URI of no resource, or a task, agent or
// workflow that is not there. Repeated "orvik://runs/" in front and "/context" behind read as one.
infra::Result<infra::mcp::ReadResourceResult> read_resource(const feature::AppContext& ctx, std::string_view uri);

}  // namespace app::mcp
