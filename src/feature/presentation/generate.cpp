/*
 * Carries a presentation request from its parameters to Marp markdown and, if asked, a PowerPoint
 * file. The payload is first resolved to a deck, either parsed as it stands or drafted by a model,
 * then validated against the expected slide count and formatted. The export runs last and only
 * when both a renderer and an output path are filled in; its two path checks come before the
 * renderer is started. Warnings gather along the way and travel with the result, while a failing
 * step ends the request with its error.
 */
#include "feature/presentation/generate.h"

#include <filesystem>

#include "feature/presentation/draft.h"
#include "feature/presentation/marp.h"
#include "feature/presentation/parse.h"
#include "feature/presentation/pptx.h"
#include "feature/presentation/validate.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/process/supervisor.h"

namespace feature::presentation {

namespace codec = infra::codec;
using infra::AppError;
using P = PresentationGenerateParams;

namespace {

constexpr std::string_view kNoModel = "configure model on presentation.generate or provide JSON payload";
constexpr std::string_view kExportSkipped = "pptx export skipped: output path not configured";
// Shared by the parameter record and validate_pptx_output_path, so a refused path reads the same
// from either place.
constexpr std::string_view kOutputUnresolved = "pptx output path was not resolved";
constexpr std::string_view kLaunchers[] = {"presentation-renderer", "presentation-renderer.cmd"};

}  // namespace

const codec::Record<P>& P::record() {
  // The order of the fields is part of the format, because the parameters may also arrive as an
  // array in this order; inserting or moving one shifts the positions after it.
  static const codec::Record<P> r{
      "PresentationGenerateParams",
      {codec::required("payload", &P::payload),
       codec::required("expectedSlideCount", &P::expected_slide_count),
       codec::optional("model", &P::model),
       codec::defaulted("useCloud", &P::use_cloud),
       codec::path_field(codec::optional("rendererPath", &P::renderer_path), kRendererNotFound),
       codec::nul_refused_as(codec::optional("pptxOutputPath", &P::pptx_output_path), kOutputUnresolved),
       codec::path_field(codec::optional("pptxRelativePath", &P::pptx_relative_path)),
       codec::optional("skillIds", &P::skill_ids),
       codec::optional("presentationBrief", &P::presentation_brief),
       codec::optional("visualTheme", &P::visual_theme),
       codec::path_field(codec::optional("skillsWorkspaceRoot", &P::skills_workspace_root)),
       codec::path_field(codec::optional("workspaceSkillsDir", &P::workspace_skills_dir)),
       codec::path_field(codec::optional("bundledSkillsDir", &P::bundled_skills_dir)),
       codec::path_field(codec::optional("bundledPluginsDir", &P::bundled_plugins_dir))}};
  return r;
}

const codec::Record<GeneratedPresentation>& GeneratedPresentation::record() {
  using G = GeneratedPresentation;
  static const codec::Record<G> r{"GeneratedPresentation",
                                  {codec::required("markdown", &G::markdown),
                                   codec::required("slideCount", &G::slide_count),
                                   codec::required("warnings", &G::warnings),
                                   codec::optional("pptxPath", &G::pptx_path)}};
  return r;
}

infra::Result<content::ParsedOrDrafted<PresentationPayload>> resolve_presentation_payload(
    const P& params, const llm::OllamaEndpoints& endpoints, std::stop_token cancel) {
  // Copied out so that the lambda below can hold it by value. The drafting callback has no
  // parameter for the slide count, so the capture is how it reaches
  // draft_presentation_from_markdown.
  const std::uint32_t expected = params.expected_slide_count.value;
  return content::parse_or_draft<PresentationPayload>(
      {params.payload, params.model, params.use_cloud.is_true(), params.presentation_brief,
       content::skill_selection(params), endpoints, std::move(cancel)},
      kNoModel, parse_presentation_payload,
      [expected](std::string_view model, bool use_cloud, std::string_view material,
                 const std::optional<std::string>& skill_context, const std::optional<std::string>& brief,
                 const llm::OllamaEndpoints& to, std::stop_token stop) {
        return draft_presentation_from_markdown(model, use_cloud, material, expected, skill_context, brief,
                                                to, std::move(stop));
      });
}

infra::Status validate_presentation_renderer_path(const std::string& path) {
  // Looked for before the disk is touched, so a placeholder left in the path gets its own message
  // instead of "not found".
  if (path.find("{{") != std::string::npos) {
    return AppError::invalid_params("presentation renderer paths were not resolved");
  }
  std::error_code ec;
  // The NUL test comes first because the system's file calls would read the path only up to that
  // character. With the error_code overload a failed lookup does not throw but counts as not a
  // regular file, so it gives the same message as a missing one.
  if (codec::holds_nul(path) || !std::filesystem::is_regular_file(path, ec)) {
    return AppError::invalid_params(std::string(kRendererNotFound) + path);
  }
  // Only the last path component is compared, exactly and with case:
  // "/opt/tools/presentation-renderer" yields "presentation-renderer" and matches the first
  // launcher.
  const std::string name = std::filesystem::path(path).filename().string();
  for (std::string_view launcher : kLaunchers) {
    if (name == launcher) return infra::ok_status();
  }
  return AppError::invalid_params("presentation renderer must be the trusted presentation-renderer launcher");
}

infra::Status validate_pptx_output_path(const std::string& path) {
  if (path.find("{{") != std::string::npos || path.find('\0') != std::string::npos) {
    return AppError::invalid_params(std::string(kOutputUnresolved));
  }
  // A plain text search, not a check by path component, so "out/../deck.pptx" is refused and so is
  // "deck..v2.pptx".
  if (path.find("..") != std::string::npos) {
    return AppError::invalid_params("pptx output path must not contain '..'");
  }
  // The comparison is case-sensitive: "deck.pptx" passes and "deck.PPTX" does not.
  if (!path.ends_with(".pptx")) return AppError::invalid_params("pptx output path must end with .pptx");
  return infra::ok_status();
}

infra::Result<GeneratedPresentation> generate_presentation(
    const P& p, const infra::process::ProcessSupervisor& supervisor, infra::exec::KeyedLocks& output_locks,
    const llm::OllamaEndpoints& endpoints, std::stop_token cancel) {
  // The token is copied here, not moved, because the renderer call below needs it again.
  CORVANE_ASSIGN_OR_RETURN(auto resolved, resolve_presentation_payload(p, endpoints, cancel));
  // Refers into resolved, which therefore has to stay alive and unmoved until the export is done.
  const PresentationPayload& deck = resolved.value;
  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> warnings,
                           validate_presentation(deck, p.expected_slide_count.value));
  // Validation warnings come first, then those from resolving the payload, and last the skipped
  // export.
  warnings.insert(warnings.end(), resolved.warnings.begin(), resolved.warnings.end());

  const bool renderer_given = content::is_filled(p.renderer_path);
  const bool output_given = content::is_filled(p.pptx_output_path);
  // Only this half-filled case is reported; an output path without a renderer leaves the export
  // out with no warning.
  if (renderer_given && !output_given) warnings.emplace_back(kExportSkipped);
  GeneratedPresentation out{format_marp_markdown(deck), deck.slides.size(), std::move(warnings),
                            std::nullopt};
  if (renderer_given && output_given) {
    // From here on a failure returns the error alone, and the markdown already in out is dropped
    // with it.
    CORVANE_RETURN_IF_ERROR(validate_presentation_renderer_path(*p.renderer_path));
    CORVANE_RETURN_IF_ERROR(validate_pptx_output_path(*p.pptx_output_path));
    CORVANE_RETURN_IF_ERROR(render_pptx_via_python(supervisor, output_locks, *p.renderer_path, *p.pptx_output_path,
                                                   deck, p.visual_theme, cancel));
    // The caller's relative path is reported, not the path written to. If it is not filled in, the
    // file is still made but pptx_path stays empty.
    if (content::is_filled(p.pptx_relative_path)) out.pptx_path = *p.pptx_relative_path;
  }
  return out;
}

}  // namespace feature::presentation
