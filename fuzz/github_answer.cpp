// GitHub's answers as the review stream reads them: a comparison and a pull request. Any body
// decodes or fails as a parse failure; a decoded comparison counts its files, and its diff
// encodes and decodes again equal, as the review pipeline hands it on.

#include "feature/review/gateway.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"

namespace client = feature::review::gateway;

namespace {

void require_parse_failure(const infra::AppError& error) {
  fuzz::require(error.kind() == infra::ErrorKind::Internal && error.message().rfind("github parse failed: ", 0) == 0,
                "a failure that is no parse failure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = fuzz::as_text(data, size);
  auto diff = client::read_compare(std::string(body));
  if (!diff.ok()) {
    require_parse_failure(diff.error());
  } else {
    fuzz::require(diff->total_changes == diff->files.size(), "the change count is not the file count");
    auto again = infra::codec::decode_json_text<client::DiffResult>(infra::codec::encode_json_text(*diff));
    if (!again.ok()) {
      std::fprintf(stderr, "%s\n", again.error().message().c_str());
      fuzz::fail("an encoded diff does not decode");
    }
    fuzz::require(again->files == diff->files && again->total_changes == diff->total_changes,
                  "a diff changed in its round trip");
  }
  auto range = client::read_pull(std::string(body), "octo/app");
  if (!range.ok()) require_parse_failure(range.error());
  return 0;
}
