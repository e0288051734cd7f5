#pragma once
// The rule that slide decks and infographics share: a request's payload is read as the
// finished value, and a payload that is not one is the material a model drafts it from.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/content/lenient.h"
#include "feature/content/skill_input.h"
#include "feature/llm/endpoints.h"
#include "infra/result.h"
#include "infra/stop_link.h"

namespace feature::content {

// What a content request says about its payload and about drafting from it.
struct DraftSource {
  std::string_view payload;
  std::optional<std::string> model;
  bool use_cloud = false;
  std::optional<std::string> brief;
  SkillSelection skills;
  // Where a drafting model request goes; must outlive the call.
  const llm::OllamaEndpoints& endpoints;
  infra::RequiredStop cancel;  // ends the model request when the caller leaves
};

template <class T>
struct ParsedOrDrafted {
  T value;
  std::vector<std::string> warnings;  // the skill lookup's
};

template <class T>
using PayloadParser = std::function<infra::Result<T>(std::string_view payload)>;

// One model call: (model, use_cloud, material, skill context, brief, endpoints, cancel) -> the
// value.
template <class T>
using PayloadDrafter = std::function<infra::Result<T>(
    std::string_view model, bool use_cloud, std::string_view material,
    const std::optional<std::string>& skill_context, const std::optional<std::string>& brief,
    const llm::OllamaEndpoints& endpoints, std::stop_token cancel)>;

// Resolves the skill context first (its failure fails the call), then reads the payload with
// `parse`. A payload that does not read is drafted from with the request's model: without a
// non-blank model the call fails with InvalidParams `no_model_message`; a blank brief counts as
// none. The drafter's errors come back unchanged; nothing is validated here.
template <class T>
infra::Result<ParsedOrDrafted<T>> parse_or_draft(const DraftSource& source,
                                                 std::string_view no_model_message,
                                                 const PayloadParser<T>& parse,
                                                 const PayloadDrafter<T>& draft) {
  CORVANE_ASSIGN_OR_RETURN(SkillContextInput skills, resolve_skill_context_for_input(source.skills));
  infra::Result<T> given = parse(source.payload);
  if (given.ok()) return ParsedOrDrafted<T>{std::move(given).value(), std::move(skills.warnings)};
  if (!is_filled(source.model)) return infra::AppError::invalid_params(std::string(no_model_message));
  std::optional<std::string> brief;
  if (is_filled(source.brief)) brief = source.brief;
  CORVANE_ASSIGN_OR_RETURN(T drafted,
                           draft(*source.model, source.use_cloud, source.payload, skills.context, brief,
                                 source.endpoints, source.cancel));
  return ParsedOrDrafted<T>{std::move(drafted), std::move(skills.warnings)};
}

}  // namespace feature::content
