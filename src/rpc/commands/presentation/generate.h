#pragma once
// presentation.generate: a ready slide deck, or a document a model drafts one from, as Marp
// markdown, and optionally as a PowerPoint file made by the outside renderer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/content/lenient.h"
#include "feature/presentation/types.h"
#include "infra/codec/record.h"
#include "infra/result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::presentation {

struct PresentationGenerateParams {
  std::string payload;  // a deck as JSON text, or a document to draft from
  feature::content::LenientU32 expected_slide_count;
  std::optional<std::string> model;
  feature::content::LenientFlag use_cloud;
  std::optional<std::string> renderer_path;
  std::optional<std::string> pptx_output_path;
  std::optional<std::string> pptx_relative_path;
  std::optional<std::string> skill_ids;
  std::optional<std::string> presentation_brief;
  std::optional<std::string> visual_theme;
  std::optional<std::string> skills_workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  // camelCase keys; payload and expectedSlideCount required; also an array in this order.
  static const infra::codec::Record<PresentationGenerateParams>& record();
};

// The deck to render and the skill warnings.
struct ResolvedPresentation {
  feature::presentation::PresentationPayload deck;
  std::vector<std::string> warnings;
};

// Resolves the skill context first, then reads the payload as a deck; a payload that is not one
// is drafted from with the request's model (InvalidParams "configure model on
// presentation.generate or provide JSON payload" without a non-blank model).
infra::Result<ResolvedPresentation> resolve_presentation_payload(const PresentationGenerateParams& params);

// "{{" left in the path; no regular file there; a file name other than the trusted launcher's.
infra::Status validate_presentation_renderer_path(const std::string& path);
// "{{" or NUL in the path; ".." anywhere; not ending in ".pptx".
infra::Status validate_pptx_output_path(const std::string& path);

class PresentationGenerateCommand final : public ParamsCommand<PresentationGenerateParams> {
 public:
  std::string_view method() const override { return "presentation.generate"; }

 protected:
  infra::Result<nlohmann::json> run(PresentationGenerateParams p, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::presentation
