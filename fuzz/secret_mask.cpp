// The masking of a peer's text (infra/secret_mask.h), which reads escapes, entities and line
// breaks of any mix: a credential quoted as sent never survives it, whatever stands around it;
// a text is masked exactly when a credential is found in it; and masking the beginning of a
// text gives the beginning of what masking the whole gives.
// Input: one byte giving the credential's length, the credential, one byte choosing how it is
// added (as it is, as a header value, as a URL's password), then the text.

#include "fuzz_support.h"
#include "infra/secret_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  if (input.size() < 2) return 0;
  const std::size_t length = static_cast<unsigned char>(input[0]) % 64;
  if (input.size() < 2 + length) return 0;
  const std::string secret(input.substr(1, length));
  const auto how = static_cast<unsigned char>(input[1 + length]);
  const std::string_view text = input.substr(2 + length);

  infra::SecretMask mask;
  switch (how % 3) {
    case 0: mask.add(secret); break;
    case 1: mask.add_header("Authorization", "Bearer " + secret); break;
    default: mask.add_url("https://u:" + secret + "@h/"); break;
  }

  const std::string masked = mask.apply(text);
  fuzz::require(mask.appears_in(text) == (masked != text), "appears_in disagrees with apply");
  const std::string prefix = mask.apply_to_prefix(text);
  fuzz::require(masked.compare(0, prefix.size(), prefix) == 0, "a masked prefix is no prefix of the masked text");

  // The credential as sent, put in the text at a place the input chooses.
  if (how % 3 == 0 && secret.size() >= infra::kShortestMasked && secret.find('*') == std::string::npos) {
    const std::size_t at = text.empty() ? 0 : (how / 3) % (text.size() + 1);
    const std::string quoting = std::string(text.substr(0, at)) + secret + std::string(text.substr(at));
    if (mask.apply(quoting).find(secret) != std::string::npos) {
      std::fprintf(stderr, "credential shown in: %s\n", mask.apply(quoting).c_str());
      fuzz::fail("a credential quoted as sent is shown");
    }
  }
  return 0;
}
