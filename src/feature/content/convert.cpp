/*
 * Turns a document into JSON by running an outside converter and reading what it prints.
 * convert_document screens the optional converter path for being absent or unresolved, then passes
 * it to run_document_convert, which checks both paths on disk, runs the program under the
 * supervisor and parses its output. Whatever can be refused from the arguments alone is refused
 * before a process is started.
 */
#include "feature/content/convert.h"

#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/process/arguments.h"
#include "infra/process/output.h"

namespace feature::content {

namespace {
// Each tells how to rebuild the extension, which ships the converter.
constexpr std::string_view kConverterRequired =
    "converterPath is required. Rebuild the extension with: pnpm run build:mac";
constexpr std::string_view kConverterUnresolved =
    "converterPath was not resolved. Rebuild the extension with: pnpm run build:mac";
// The converted document is the converter's standard output; the longest real one (a book of
// a thousand pages) is a few MiB of text.
constexpr std::size_t kConvertedDocumentCap = 64 * infra::kMiB;
}  // namespace

const infra::codec::Record<DocumentConvertParams>& DocumentConvertParams::record() {
  namespace codec = infra::codec;
  using P = DocumentConvertParams;
  // Built on the first call and shared by later ones; initialization of a local static is
  // thread-safe. The two path fields carry the same message texts that run_document_convert puts
  // before a missing path.
  static const codec::Record<P> r{
      "DocumentConvertParams",
      {codec::path_field(codec::required("filePath", &P::file_path), codec::kFileNotFound),
       codec::path_field(codec::optional("converterPath", &P::converter_path), kConverterNotFound)},
      codec::Positional::complete};
  return r;
}

infra::Result<nlohmann::json> run_document_convert(
    const infra::process::ProcessSupervisor& supervisor, const std::string& converter_path,
    const std::string& file_path, std::stop_token cancel, std::chrono::milliseconds limit) {
  // The absolute form is what gets run, while the error quotes the path as the caller wrote it.
  // With both paths missing, the converter is the one reported.
  std::optional<std::string> program = infra::codec::existing_absolute(converter_path);
  if (!program) return infra::AppError::invalid_params(std::string(kConverterNotFound) + converter_path);
  if (!infra::codec::entry_exists(file_path)) {
    return infra::AppError::invalid_params(std::string(infra::codec::kFileNotFound) + file_path);
  }
  // A supervisor error returns from here unchanged. Otherwise the finished run goes to
  // json_answer, which turns it into the JSON value or an error naming the document converter.
  CORVANE_ASSIGN_OR_RETURN(
      infra::process::SpawnResult run,
      supervisor.run_tracked(*program, {infra::process::path_operand(file_path)}, std::nullopt, {},
                             infra::process::OutputKeep::result(kConvertedDocumentCap), limit,
                             std::move(cancel)));
  return infra::process::json_answer(
      run, {"document converter", "invalid converter JSON output: ", "\n"});
}

infra::Result<nlohmann::json> convert_document(const infra::process::ProcessSupervisor& supervisor,
                                               const std::optional<std::string>& converter_path,
                                               const std::string& file_path, std::stop_token cancel) {
  if (!converter_path) {
    return infra::AppError::invalid_params(std::string(kConverterRequired));
  }
  // A "{{" anywhere in the path marks a placeholder nobody filled in. Testing for it before the
  // disk lookup gives the rebuild hint; later, the same path would only be reported as not found.
  if (converter_path->find("{{") != std::string::npos) {
    return infra::AppError::invalid_params(std::string(kConverterUnresolved));
  }
  return run_document_convert(supervisor, *converter_path, file_path, std::move(cancel));
}

}  // namespace feature::content
