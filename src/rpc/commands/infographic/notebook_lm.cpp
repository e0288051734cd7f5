#include "rpc/commands/infographic/notebook_lm.h"

#include "feature/content/skill_input.h"
#include "feature/infographic/draft.h"
#include "feature/infographic/render.h"
#include "feature/infographic/validate.h"

namespace rpc::commands::infographic {

namespace codec = infra::codec;
namespace ig = feature::infographic;
using infra::AppError;
using P = InfographicNotebookLmParams;

const codec::Record<P>& P::record() {
  static const codec::Record<P> r{
      "InfographicNotebookLmParams",
      {codec::required("payload", &P::payload),
       codec::optional("model", &P::model),
       codec::defaulted("useCloud", &P::use_cloud),
       codec::optional("skillIds", &P::skill_ids),
       codec::optional("infographicBrief", &P::infographic_brief),
       codec::optional("skillsWorkspaceRoot", &P::skills_workspace_root),
       codec::optional("workspaceSkillsDir", &P::workspace_skills_dir),
       codec::optional("bundledSkillsDir", &P::bundled_skills_dir),
       codec::optional("bundledPluginsDir", &P::bundled_plugins_dir)}};
  return r;
}

infra::Result<ResolvedInfographic> resolve_infographic_payload(const P& params) {
  CORVANE_ASSIGN_OR_RETURN(
      feature::content::SkillContextInput skills,
      feature::content::resolve_skill_context_for_input(feature::content::skill_selection(params)));
  infra::Result<ig::InfographicPayload> given_payload = ig::parse_infographic_payload(params.payload);
  if (given_payload.ok()) return ResolvedInfographic{std::move(*given_payload), std::move(skills.warnings)};
  if (!feature::content::is_filled(params.model)) {
    return AppError::invalid_params("configure model on infographic.notebook_lm or provide JSON payload");
  }
  std::optional<std::string> brief;
  if (feature::content::is_filled(params.infographic_brief)) brief = params.infographic_brief;
  CORVANE_ASSIGN_OR_RETURN(ig::InfographicPayload drafted,
                           ig::draft_infographic_from_markdown(*params.model, params.use_cloud.is_true(),
                                                               params.payload, skills.context, brief));
  return ResolvedInfographic{std::move(drafted), std::move(skills.warnings)};
}

infra::Result<nlohmann::json> InfographicNotebookLmCommand::run(P p,
                                                                const feature::AppContext&,
                                                                const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(ResolvedInfographic resolved, resolve_infographic_payload(p));
  CORVANE_RETURN_IF_ERROR(ig::validate_infographic(resolved.payload));
  nlohmann::json result = {{"markdown", ig::format_knowledge_map(resolved.payload)}};
  if (!resolved.warnings.empty()) result["warnings"] = std::move(resolved.warnings);
  return result;
}

}  // namespace rpc::commands::infographic
