#pragma once
// A ready slide deck, or a document a model drafts one from, as Marp markdown, and optionally
// as a PowerPoint file made by the outside renderer.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "feature/content/lenient.h"
#include "feature/content/parse_or_draft.h"
#include "feature/presentation/types.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace infra::process { class ProcessSupervisor; }
namespace infra::exec { class KeyedLocks; }

namespace feature::presentation {

struct PresentationGenerateParams {
  std::string payload;  // a deck as JSON text, or a document to draft from
  content::LenientU32 expected_slide_count;
  std::optional<std::string> model;
  content::LenientFlag use_cloud;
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

// {"markdown", "slideCount", "warnings", "pptxPath" when a file was made and a relative path
// given}.
struct GeneratedPresentation {
  std::string markdown;
  std::uint64_t slide_count = 0;  // the slides themselves, not the count the deck claims
  std::vector<std::string> warnings;
  std::optional<std::string> pptx_path;
  static const infra::codec::Record<GeneratedPresentation>& record();
};

// The payload as a deck, else drafted from with the request's model (InvalidParams "configure
// model on presentation.generate or provide JSON payload" without a non-blank model); the
// warnings are the skill lookup's. The model request goes to `endpoints`; `cancel` ends it.
infra::Result<content::ParsedOrDrafted<PresentationPayload>> resolve_presentation_payload(
    const PresentationGenerateParams& params, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel);

// "{{" left in the path; no regular file there; a file name other than the trusted launcher's.
infra::Status validate_presentation_renderer_path(const std::string& path);
// "{{" or NUL in the path; ".." anywhere; not ending in ".pptx".
infra::Status validate_pptx_output_path(const std::string& path);

// Resolves and validates the deck and writes it as markdown. With a renderer and an output
// path both given, the paths are checked and the renderer makes the file, taking turns with the
// other exports to that file under `output_locks` (it ends when `cancel` fires); a renderer
// without an output path adds the warning "pptx export skipped: output path not configured".
infra::Result<GeneratedPresentation> generate_presentation(
    const PresentationGenerateParams& params, const infra::process::ProcessSupervisor& supervisor,
    infra::exec::KeyedLocks& output_locks, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel);

}  // namespace feature::presentation
