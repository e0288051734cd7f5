#pragma once
// A ready infographic, or material a model drafts one from, as knowledge-map markdown.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "feature/content/lenient.h"
#include "feature/content/parse_or_draft.h"
#include "feature/infographic/types.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::infographic {

struct InfographicNotebookLmParams {
  std::string payload;  // an infographic as JSON (bare or fenced), or material to draft from
  std::optional<std::string> model;
  content::LenientFlag use_cloud;
  std::optional<std::string> skill_ids;
  std::optional<std::string> infographic_brief;
  std::optional<std::string> skills_workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  // camelCase keys; payload required; also an array in this order.
  static const infra::codec::Record<InfographicNotebookLmParams>& record();
};

// {"markdown", "warnings" only when there are any}.
struct KnowledgeMap {
  std::string markdown;
  std::optional<std::vector<std::string>> warnings;
  static const infra::codec::Record<KnowledgeMap>& record();
};

// The payload as an infographic, else drafted from with the request's model (InvalidParams
// "configure model on infographic.notebook_lm or provide JSON payload" without a non-blank
// model); the warnings are the skill lookup's. The model request goes to `endpoints`; `cancel`
// ends it.
infra::Result<content::ParsedOrDrafted<InfographicPayload>> resolve_infographic_payload(
    const InfographicNotebookLmParams& params, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel);

// Resolves and validates the infographic and writes it as a knowledge map; a drafting model
// request goes to `endpoints`, and `cancel` ends it.
infra::Result<KnowledgeMap> generate_knowledge_map(const InfographicNotebookLmParams& params,
                                                   const llm::OllamaEndpoints& endpoints,
                                                   std::stop_token cancel);

}  // namespace feature::infographic
