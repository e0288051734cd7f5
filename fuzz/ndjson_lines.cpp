// The line splitter that reads a model server's NDJSON reply as libcurl hands it over: fed
// the same bytes in chunks of any size, it gives the same lines as when fed at once, so a line
// or a multi-byte character cut by a chunk boundary comes out whole.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "feature/llm/chat.h"
#include "infra/stream/line_splitter.h"

namespace {

std::vector<std::string> split(std::string_view bytes, std::string_view sizes) {
  std::vector<std::string> lines;
  auto keep = [&](std::string_view line) {
    lines.emplace_back(line);
    return infra::ok_status();
  };
  infra::stream::LineSplitter splitter(feature::llm::kModelReplyBytes);
  std::size_t offset = 0;
  std::size_t i = 0;
  while (offset < bytes.size()) {
    std::size_t take = sizes.empty() ? bytes.size() : 1 + static_cast<unsigned char>(sizes[i++ % sizes.size()]) % 64;
    take = std::min(take, bytes.size() - offset);
    (void)splitter.feed(bytes.substr(offset, take), keep);
    offset += take;
  }
  (void)splitter.finish(keep);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte says how many of the following bytes choose the chunk sizes.
  if (size == 0) return 0;
  std::size_t header = std::min<std::size_t>(data[0] % 16, size - 1);
  std::string_view sizes = fuzz::as_text(data + 1, header);
  std::string_view bytes = fuzz::as_text(data + 1 + header, size - 1 - header);

  auto whole = split(bytes, {});
  auto chunked = split(bytes, sizes);
  fuzz::require(whole == chunked, "chunking changed the lines");
  for (const auto& line : whole) {
    fuzz::require(line.find('\n') == std::string::npos, "a line holds a line feed");
  }
  return 0;
}
