#pragma once
// What a workflow tool step does around the command it runs (one of the tool command table's):
// the parameters only the server may set, added from the run (or why the command cannot run),
// and how its answer becomes the step's output.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feature/workflow/definition.h"
#include "feature/workflow/step/step_context.h"
#include "feature/workflow/tool_command_table.h"

namespace feature::workflow::step::tool_commands {

using ToolParams = nlohmann::json::object_t;

inline constexpr std::string_view kConverterMissing =
    "MarkItDown converter not configured. Install the document converter from the workflow "
    "prompt.";
inline constexpr std::string_view kTranscriberMissing =
    "Speech transcriber not configured. Install faster-whisper: python3 -m pip install "
    "faster-whisper";
inline constexpr std::string_view kPptxRequired = "PPTX export required";

// Sets the parameters only the server may set that `command` takes, from the run (each
// replaces one already there); returns the text the step fails with when the command cannot
// run.
std::optional<std::string> set_server_params(const ToolCommand& command, ToolParams& params,
                                             const StepContext& run, const WorkflowNode& node);

// The text the step fails with when the command succeeded with an answer it cannot use
// (a deck renderer without a "pptxPath" string that is not blank: kPptxRequired); else none.
std::optional<std::string> check_answer(const ToolCommand& command, const nlohmann::json& answer);

// The step output of an answer: an object's "markdown" string with its warnings in front, or
// for a deck renderer with a "pptxPath" string that is not blank the deck's artifact comment
// with the warnings in front; another command's answer naming a deck gives the artifact
// comment alone. Else the object's "text" string; else the answer as pretty JSON. Bytes that
// are not UTF-8 come out as U+FFFD, as the answer's JSON text would carry them.
std::string normalize_tool_output(const ToolCommand& command, const nlohmann::json& answer);

// normalize_tool_output, and for a command that takes_prior_output with the node's
// "prependPreviousOutput" true in any letter case and a previous output that is not blank:
// "## Prior Step Output\n{trimmed previous}\n\n{output}".
std::string step_output(const ToolCommand& command, const nlohmann::json& answer,
                        const WorkflowNode& node, std::string_view previous_output);

// "<!-- warnings: a; b -->", an empty line, then the text, when `warnings` is an array holding
// at least one string (other items are skipped); else the text unchanged. Null: no warnings.
std::string attach_tool_warnings(std::string text, const nlohmann::json* warnings);

// Only "<!-- artifact: {path} -->" when `pptx_path` is a string that is not blank (the text is
// dropped); else the text unchanged.
std::string attach_presentation_artifacts(std::string text, const nlohmann::json* pptx_path);

// The artifact comment of `path`, with the warnings comment in front as attach_tool_warnings
// puts it.
std::string attach_tool_warnings_to_artifact(std::string_view path,
                                             const nlohmann::json* warnings);

}  // namespace feature::workflow::step::tool_commands
