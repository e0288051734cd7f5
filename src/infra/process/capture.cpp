#include "infra/process/capture.h"

#include "infra/codec/unicode.h"

namespace infra::process {
namespace {

// A tail holds up to three bytes more than its bound, so that a character cut at its front
// still leaves the bound's worth of whole characters.
constexpr std::size_t kCharSlack = 3;

}  // namespace

bool CapturedStream::append(std::string_view bytes) {
  if (over_) return false;
  if (keep_.form == StreamKeep::Form::whole) {
    if (bytes.size() > keep_.bytes - bytes_.size()) {
      over_ = true;
      std::string().swap(bytes_);
      return false;
    }
    bytes_.append(bytes);
    return true;
  }
  const std::size_t keep = keep_.bytes + kCharSlack;
  if (bytes.size() >= keep) {
    bytes_.assign(bytes.substr(bytes.size() - keep));
    dropped_front_ = true;
    return true;
  }
  bytes_.append(bytes);
  // The front goes once the buffer is twice what is kept, so each byte is moved once at most
  // on average.
  if (bytes_.size() > 2 * keep) {
    bytes_.erase(0, bytes_.size() - keep);
    dropped_front_ = true;
  }
  return true;
}

std::string CapturedStream::take_text() {
  std::string bytes = std::move(bytes_);
  bytes_.clear();
  std::string_view view = bytes;
  if (keep_.form == StreamKeep::Form::whole) {
    if (codec::is_valid_utf8(view)) return bytes;
    return codec::from_utf8_lossy(view);
  }
  if (dropped_front_) {
    // The bytes of a character whose start went with the front are not a character.
    for (int i = 0; i < 3 && !view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80; ++i) {
      view.remove_prefix(1);
    }
  }
  std::string text = codec::is_valid_utf8(view) ? std::string(view) : codec::from_utf8_lossy(view);
  if (text.size() <= keep_.bytes) return text;
  dropped_front_ = true;
  return std::string(codec::tail_bytes(text, keep_.bytes));
}

}  // namespace infra::process
