#pragma once
// The call a workflow tool step makes of its command (one of the tool command table's): the
// command's params record read from the node's and the tool's templates, the fields only the
// server may set filled from the run (or why the command cannot run), the call through the
// session's command runner, and its result record made the step's output.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feature/workflow/definition/definition.h"
#include "feature/workflow/definition/tool_command_table.h"
#include "feature/workflow/step/step_context.h"

namespace feature::workflow::step::tool_commands {

// The params as the templates fill them: each key's text.
using ToolParams = nlohmann::json::object_t;

inline constexpr std::string_view kConverterMissing =
    "MarkItDown converter not configured. Install the document converter from the workflow "
    "prompt.";
inline constexpr std::string_view kTranscriberMissing =
    "Speech transcriber not configured. Install faster-whisper: python3 -m pip install "
    "faster-whisper";
inline constexpr std::string_view kPptxRequired = "PPTX export required";

// What came of the call: the step's output, or the text the step fails with.
struct CallOutcome {
  std::string text;
  bool failed = false;
};

// Calls `command` for the step of `node` with the templates' `params`, in this order, the first
// failure ending it: a program the command needs that the run names none of (kConverterMissing,
// kTranscriberMissing, the renderer's InvalidParams); the params record read from `params` as
// the command reads its own (unknown keys skipped, its refusal the step's failure); the call,
// with no time-out of its own, ended at once by a stop of the run or the host leaving (then
// the step fails as cancelled, whatever the command answered); the command's error; a result
// that does not read as the command's result record (Internal: the command's fault); a deck renderer whose result names no
// deck (kPptxRequired). Otherwise the output step_output gives.
CallOutcome call_command(const definition::ToolCommand& command, const ToolParams& params, StepContext& session,
                         const definition::WorkflowNode& node);

// The step output of a result the command passes on unexamined (a converter's, a transcriber's
// JSON): an object's "markdown" string with its warnings in front, or, when it names a deck in
// a "pptxPath" string that is not blank, the deck's artifact comment alone; else the object's
// "text" string; else the result as pretty JSON. Bytes that are not UTF-8 come out as U+FFFD,
// as the result's JSON text would carry them.
std::string normalize_tool_output(const nlohmann::json& result);

// "<!-- warnings: a; b -->", an empty line, then the text, when there is at least one warning;
// else the text unchanged.
std::string attach_tool_warnings(std::string text, const std::vector<std::string>& warnings);

// The output, and for a command that takes_prior_output with the node's
// "prependPreviousOutput" true in any letter case and a previous output that is not blank:
// "## Prior Step Output\n{trimmed previous}\n\n{output}".
std::string step_output(const definition::ToolCommand& command, std::string output, const definition::WorkflowNode& node,
                        std::string_view previous_output);

}  // namespace feature::workflow::step::tool_commands
