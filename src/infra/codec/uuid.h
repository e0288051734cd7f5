#pragma once
// Random (version 4) UUIDs from the kernel's cryptographic source.

#include <cstddef>
#include <string>

namespace infra::codec {

// Lower-case hexadecimal with hyphens: "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx", Y in 8..b.
std::string new_uuid_v4();

// `byte_count` random bytes as lower-case hexadecimal (two digits per byte).
std::string random_hex(std::size_t byte_count);

}  // namespace infra::codec
