/*
 * Takes a request from its parameters to finished markdown in three steps: resolve the payload,
 * validate it, render it. Resolving either parses the payload or has a model draft one from it,
 * and both ways end in parse_infographic_payload. Validation stands in between because parsing
 * checks the JSON's shape but not its content, and the renderer reports no errors. The first step
 * that fails ends the run with its error.
 */
#include "feature/infographic/generate.h"

#include "feature/infographic/draft.h"
#include "feature/infographic/render.h"
#include "feature/infographic/validate.h"
#include "infra/codec/record.h"

namespace feature::infographic {

namespace codec = infra::codec;
using P = InfographicNotebookLmParams;

namespace {

constexpr std::string_view kNoModel = "configure model on infographic.notebook_lm or provide JSON payload";

}  // namespace

// The array form is read by position, so the order of these fields is part of the input format and
// moving one changes what existing arrays mean. The record is built on the first call and shared
// by later ones.
const codec::Record<P>& P::record() {
  static const codec::Record<P> r{
      "InfographicNotebookLmParams",
      {codec::required("payload", &P::payload),
       codec::optional("model", &P::model),
       codec::defaulted("useCloud", &P::use_cloud),
       codec::optional("skillIds", &P::skill_ids),
       codec::optional("infographicBrief", &P::infographic_brief),
       codec::path_field(codec::optional("skillsWorkspaceRoot", &P::skills_workspace_root)),
       codec::path_field(codec::optional("workspaceSkillsDir", &P::workspace_skills_dir)),
       codec::path_field(codec::optional("bundledSkillsDir", &P::bundled_skills_dir)),
       codec::path_field(codec::optional("bundledPluginsDir", &P::bundled_plugins_dir))}};
  return r;
}

const codec::Record<KnowledgeMap>& KnowledgeMap::record() {
  static const codec::Record<KnowledgeMap> r{
      "KnowledgeMap",
      {codec::required("markdown", &KnowledgeMap::markdown),
       codec::optional("warnings", &KnowledgeMap::warnings)}};
  return r;
}

// Passes the parser and the drafting function to parse_or_draft, which picks between them. The
// braced list fills the request by position, so its order must follow that type's members.
// kNoModel is the error text for a payload that needs drafting when no model is given.
infra::Result<content::ParsedOrDrafted<InfographicPayload>> resolve_infographic_payload(
    const P& params, const llm::OllamaEndpoints& endpoints, std::stop_token cancel) {
  return content::parse_or_draft<InfographicPayload>(
      {params.payload, params.model, params.use_cloud.is_true(), params.infographic_brief,
       content::skill_selection(params), endpoints, std::move(cancel)},
      kNoModel, parse_infographic_payload, draft_infographic_from_markdown);
}

infra::Result<KnowledgeMap> generate_knowledge_map(const P& params,
                                                   const llm::OllamaEndpoints& endpoints,
                                                   std::stop_token cancel) {
  CORVANE_ASSIGN_OR_RETURN(auto resolved,
                           resolve_infographic_payload(params, endpoints, std::move(cancel)));
  CORVANE_RETURN_IF_ERROR(validate_infographic(resolved.value));
  KnowledgeMap out{format_knowledge_map(resolved.value), std::nullopt};
  // An empty list put into the optional would still count as a value, so the field is set only
  // when there is something to report.
  if (!resolved.warnings.empty()) out.warnings = std::move(resolved.warnings);
  return out;
}

}  // namespace feature::infographic
