/*
 * Makes random identifiers and hexadecimal strings from bytes that fill_random draws from the
 * kernel. It either fills the whole buffer or ends the process, so its callers have no error to
 * handle.
 */
#include "infra/codec/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace infra::codec {
namespace {

void fill_random(std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // The call may deliver fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without a working random source no id can be safe; failing loudly beats reusing ids.
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
}

}  // namespace

std::string new_uuid_v4() {
  std::uint8_t b[16];
  fill_random(b, sizeof b);
  // Fixes the version and variant bits, keeping the rest random: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in byte 8.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

std::string random_hex(std::size_t byte_count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes(byte_count, '\0');
  fill_random(reinterpret_cast<std::uint8_t*>(bytes.data()), byte_count);
  std::string out;
  out.reserve(byte_count * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace infra::codec
