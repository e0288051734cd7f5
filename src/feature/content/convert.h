#pragma once
// Document conversion through an outside converter program that prints JSON.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/codec/record_fwd.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature::content {

inline constexpr std::chrono::milliseconds kConverterLimit = std::chrono::seconds(120);
inline constexpr std::string_view kConverterNotFound = "document converter not found: ";

// document.convert's params, as /rpc and a workflow's tool step hand them over.
struct DocumentConvertParams {
  std::string file_path;
  std::optional<std::string> converter_path;
  // JSON: filePath (required), converterPath; as an array both elements are needed.
  static const infra::codec::Record<DocumentConvertParams>& record();
};

// Runs `converter file` (no shell, inherited folder and environment; a relative converter path
// is run as the absolute path that was checked, never looked up on the search path; a file path
// beginning with "-" is passed as "./-...", which the converter cannot take for an option) for
// at most `limit`, killed with its process group when `cancel` fires, and returns the JSON value
// it printed, unexamined. Nothing at the converter path ("document converter not found: ") or at
// the file path ("file not found: ") is InvalidParams, checked in that order before anything
// runs; every failure of the run is Internal.
infra::Result<nlohmann::json> run_document_convert(
    const infra::process::ProcessSupervisor& supervisor, const std::string& converter_path,
    const std::string& file_path, std::stop_token cancel,
    std::chrono::milliseconds limit = kConverterLimit);

// document.convert: InvalidParams "converterPath is required. {hint}" without a converter and
// "converterPath was not resolved. {hint}" for one still holding "{{", the hint telling how to
// rebuild the extension; then run_document_convert.
infra::Result<nlohmann::json> convert_document(const infra::process::ProcessSupervisor& supervisor,
                                               const std::optional<std::string>& converter_path,
                                               const std::string& file_path, std::stop_token cancel);

}  // namespace feature::content
