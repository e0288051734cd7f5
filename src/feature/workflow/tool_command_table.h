#pragma once
// The commands a workflow tool step may run, in one table of their names and of what the rest
// of the engine does differently for each. No other place names these commands: the tool step,
// the run folder, the prompt templates and the run session ask the table. It depends on nothing
// of the engine, so that each of them may.

#include <string_view>

namespace feature::workflow {

// The parameters only the server may set that a command takes from the run.
enum class ServerParams {
  // "converterPath"
  Converter,
  // "transcriberPath"
  Transcriber,
  // "workspaceRoot", "apiTargetsDir", "bundledApiTargetsDir"
  ApiTargets,
  // The renderer, the deck's output paths and the skill folders.
  Presentation,
  // The skill folders.
  Infographic,
};

struct ToolCommand {
  std::string_view name;
  ServerParams server_params = ServerParams::ApiTargets;
  // The command reads the file its "filePath" names itself; for the others the step keeps a
  // copy of that file in the run's inputs/.
  bool reads_input_file = false;
  // Its output is Markdown, and outputs/ gets it as a .md file (else .json).
  bool markdown_output = false;
  // It renders a slide deck: its answer must name the deck in "pptxPath", its output is the
  // deck's artifact comment, the deck stands for the output file, and an agent step leading to
  // it takes its "expectedSlideCount".
  bool renders_deck = false;
  // The run goes on with the output headed by its output file's artifact comment, so that the
  // next step can read the file.
  bool hands_on_output_file = false;
  // A "prependPreviousOutput" parameter puts the previous output in front of its output.
  bool takes_prior_output = false;
};

// The entry of the command named exactly `name`; null for any other text. A tool step only
// runs these. The run folder and templates look their tool ids up here, which name the
// command of the shipped tool they stand for.
const ToolCommand* find_tool_command(std::string_view name);

}  // namespace feature::workflow
