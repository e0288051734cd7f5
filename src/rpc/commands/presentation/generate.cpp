#include "rpc/commands/presentation/generate.h"

#include <filesystem>

#include "feature/app_context.h"
#include "feature/content/skill_input.h"
#include "feature/presentation/draft.h"
#include "feature/presentation/marp.h"
#include "feature/presentation/parse.h"
#include "feature/presentation/pptx.h"
#include "feature/presentation/validate.h"
#include "infra/codec/paths.h"
#include "infra/process/supervisor.h"

namespace rpc::commands::presentation {

namespace codec = infra::codec;
namespace deck = feature::presentation;
using infra::AppError;
using P = PresentationGenerateParams;

namespace {

constexpr std::string_view kExportSkipped = "pptx export skipped: output path not configured";
constexpr std::string_view kLaunchers[] = {"presentation-renderer", "presentation-renderer.cmd"};

}  // namespace

const codec::Record<P>& P::record() {
  static const codec::Record<P> r{
      "PresentationGenerateParams",
      {codec::required("payload", &P::payload),
       codec::required("expectedSlideCount", &P::expected_slide_count),
       codec::optional("model", &P::model),
       codec::defaulted("useCloud", &P::use_cloud),
       codec::optional("rendererPath", &P::renderer_path),
       codec::optional("pptxOutputPath", &P::pptx_output_path),
       codec::optional("pptxRelativePath", &P::pptx_relative_path),
       codec::optional("skillIds", &P::skill_ids),
       codec::optional("presentationBrief", &P::presentation_brief),
       codec::optional("visualTheme", &P::visual_theme),
       codec::optional("skillsWorkspaceRoot", &P::skills_workspace_root),
       codec::optional("workspaceSkillsDir", &P::workspace_skills_dir),
       codec::optional("bundledSkillsDir", &P::bundled_skills_dir),
       codec::optional("bundledPluginsDir", &P::bundled_plugins_dir)}};
  return r;
}

infra::Result<ResolvedPresentation> resolve_presentation_payload(const P& params) {
  CORVANE_ASSIGN_OR_RETURN(
      feature::content::SkillContextInput skills,
      feature::content::resolve_skill_context_for_input(feature::content::skill_selection(params)));
  infra::Result<deck::PresentationPayload> given_deck = deck::parse_presentation_payload(params.payload);
  if (given_deck.ok()) return ResolvedPresentation{std::move(*given_deck), std::move(skills.warnings)};
  // Not a deck: the payload is the document to draft from.
  if (!feature::content::is_filled(params.model)) {
    return AppError::invalid_params("configure model on presentation.generate or provide JSON payload");
  }
  std::optional<std::string> brief;
  if (feature::content::is_filled(params.presentation_brief)) brief = params.presentation_brief;
  CORVANE_ASSIGN_OR_RETURN(
      deck::PresentationPayload drafted,
      deck::draft_presentation_from_markdown(*params.model, params.use_cloud.is_true(), params.payload,
                                             params.expected_slide_count.value, skills.context, brief));
  return ResolvedPresentation{std::move(drafted), std::move(skills.warnings)};
}

infra::Status validate_presentation_renderer_path(const std::string& path) {
  if (path.find("{{") != std::string::npos) {
    return AppError::invalid_params("presentation renderer paths were not resolved");
  }
  std::error_code ec;
  if (codec::holds_nul(path) || !std::filesystem::is_regular_file(path, ec)) {
    return AppError::invalid_params("presentation renderer not found: " + path);
  }
  const std::string name = std::filesystem::path(path).filename().string();
  for (std::string_view launcher : kLaunchers) {
    if (name == launcher) return infra::ok_status();
  }
  return AppError::invalid_params("presentation renderer must be the trusted presentation-renderer launcher");
}

infra::Status validate_pptx_output_path(const std::string& path) {
  if (path.find("{{") != std::string::npos || path.find('\0') != std::string::npos) {
    return AppError::invalid_params("pptx output path was not resolved");
  }
  if (path.find("..") != std::string::npos) {
    return AppError::invalid_params("pptx output path must not contain '..'");
  }
  if (!path.ends_with(".pptx")) return AppError::invalid_params("pptx output path must end with .pptx");
  return infra::ok_status();
}

infra::Result<nlohmann::json> PresentationGenerateCommand::run(P p,
                                                               const feature::AppContext& context,
                                                               const CallContext& call) const {
  CORVANE_ASSIGN_OR_RETURN(ResolvedPresentation resolved, resolve_presentation_payload(p));
  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> warnings,
                           deck::validate_presentation(resolved.deck, p.expected_slide_count.value));
  warnings.insert(warnings.end(), resolved.warnings.begin(), resolved.warnings.end());
  std::string markdown = deck::format_marp_markdown(resolved.deck);

  const bool renderer_given = feature::content::is_filled(p.renderer_path);
  const bool output_given = feature::content::is_filled(p.pptx_output_path);
  if (renderer_given && !output_given) warnings.emplace_back(kExportSkipped);

  nlohmann::json result = {{"markdown", std::move(markdown)},
                           {"slideCount", resolved.deck.slides.size()},
                           {"warnings", std::move(warnings)}};
  if (renderer_given && output_given) {
    CORVANE_RETURN_IF_ERROR(validate_presentation_renderer_path(*p.renderer_path));
    CORVANE_RETURN_IF_ERROR(validate_pptx_output_path(*p.pptx_output_path));
    if (!context.supervisor) return AppError::internal("process supervisor unavailable");
    CORVANE_RETURN_IF_ERROR(deck::render_pptx_via_python(*context.supervisor, *p.renderer_path,
                                                         *p.pptx_output_path, resolved.deck,
                                                         p.visual_theme, call.cancel));
    if (feature::content::is_filled(p.pptx_relative_path)) result["pptxPath"] = *p.pptx_relative_path;
  }
  return result;
}

}  // namespace rpc::commands::presentation
