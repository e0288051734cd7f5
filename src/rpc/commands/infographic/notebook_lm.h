#pragma once
// infographic.notebook_lm: a ready infographic, or material a model drafts one from, as
// knowledge-map markdown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/content/lenient.h"
#include "feature/infographic/types.h"
#include "infra/codec/record.h"
#include "infra/result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::infographic {

struct InfographicNotebookLmParams {
  std::string payload;  // an infographic as JSON (bare or fenced), or material to draft from
  std::optional<std::string> model;
  feature::content::LenientFlag use_cloud;
  std::optional<std::string> skill_ids;
  std::optional<std::string> infographic_brief;
  std::optional<std::string> skills_workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  // camelCase keys; payload required; also an array in this order.
  static const infra::codec::Record<InfographicNotebookLmParams>& record();
};

struct ResolvedInfographic {
  feature::infographic::InfographicPayload payload;
  std::vector<std::string> warnings;
};

// Resolves the skill context first, then reads the payload as an infographic; one that is not
// is drafted from with the request's model (InvalidParams "configure model on
// infographic.notebook_lm or provide JSON payload" without a non-blank model).
infra::Result<ResolvedInfographic> resolve_infographic_payload(const InfographicNotebookLmParams& params);

class InfographicNotebookLmCommand final : public ParamsCommand<InfographicNotebookLmParams> {
 public:
  std::string_view method() const override { return "infographic.notebook_lm"; }

 protected:
  infra::Result<nlohmann::json> run(InfographicNotebookLmParams p,
                                    const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::infographic
