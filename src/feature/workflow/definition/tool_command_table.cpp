/*
 * Holds the fixed table of commands and finds an entry by name. Flags an entry doesn't set keep
 * their default of false, so each entry lists only what sets it apart.
 */
#include "feature/workflow/definition/tool_command_table.h"

#include <array>

namespace feature::workflow::definition {
namespace {

// In the order the commands are documented to users.
constexpr std::array<ToolCommand, 5> kCommands = {{
    {.name = "document.convert",
     .call = ToolCall::DocumentConvert,
     .reads_input_file = true,
     .markdown_output = true},
    {.name = "speech.transcribe",
     .call = ToolCall::SpeechTranscribe,
     .reads_input_file = true,
     .markdown_output = true},
    {.name = "api.probe", .call = ToolCall::ApiProbe, .takes_prior_output = true},
    {.name = "presentation.generate",
     .call = ToolCall::PresentationGenerate,
     .markdown_output = true,
     .renders_deck = true},
    {.name = "infographic.notebook_lm",
     .call = ToolCall::InfographicNotebookLm,
     .markdown_output = true,
     .hands_on_output_file = true},
}};

}  // namespace

// Compares whole names, case included: "api.probe" finds its entry, "API.probe" or an empty name
// gives null. The pointer leads into the constant table, so it stays valid until the process ends
// and must not be freed.
const ToolCommand* find_tool_command(std::string_view name) {
  for (const ToolCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace feature::workflow::definition
