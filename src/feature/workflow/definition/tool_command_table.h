#pragma once
// The commands a workflow tool step may run, in one table of their names, of the records their
// calls are made of, and of what the rest of the engine does differently for each. No other
// place names these commands: the tool step, the run folder, the prompt templates and the run
// session ask the table. It depends on nothing of the engine, so that each of them may.

#include <string_view>

#include <nlohmann/json.hpp>

#include "feature/api_target/probe_report.h"
#include "feature/api_target/requests.h"
#include "feature/content/convert.h"
#include "feature/infographic/generate.h"
#include "feature/llm/transcribe.h"
#include "feature/presentation/generate.h"

namespace feature::workflow::definition {

// The call an entry stands for; ToolRecords<call> names its records.
enum class ToolCall {
  DocumentConvert,
  SpeechTranscribe,
  ApiProbe,
  PresentationGenerate,
  InfographicNotebookLm,
};

// The records of a call: the params the tool step fills and hands to the command, and the
// result it takes back. The command decodes the same params record and answers with the same
// result record, whether /rpc or a tool step calls it.
template <ToolCall>
struct ToolRecords;
template <>
struct ToolRecords<ToolCall::DocumentConvert> {
  using Params = content::DocumentConvertParams;
  using Result = nlohmann::json;  // what the converter printed, unexamined
};
template <>
struct ToolRecords<ToolCall::SpeechTranscribe> {
  using Params = llm::SpeechTranscribeParams;
  using Result = nlohmann::json;  // what the transcriber printed
};
template <>
struct ToolRecords<ToolCall::ApiProbe> {
  using Params = api_target::ApiProbeParams;
  using Result = api_target::ProbeReport;
};
template <>
struct ToolRecords<ToolCall::PresentationGenerate> {
  using Params = presentation::PresentationGenerateParams;
  using Result = presentation::GeneratedPresentation;
};
template <>
struct ToolRecords<ToolCall::InfographicNotebookLm> {
  using Params = infographic::InfographicNotebookLmParams;
  using Result = infographic::KnowledgeMap;
};

struct ToolCommand {
  std::string_view name;
  ToolCall call = ToolCall::ApiProbe;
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

}  // namespace feature::workflow::definition
