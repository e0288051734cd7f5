#pragma once
// Random (version 4) UUIDs from the kernel's cryptographic source.

#include <string>

namespace infra::codec {

// Lower-case hexadecimal with hyphens: "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx", Y in 8..b.
std::string new_uuid_v4();

}  // namespace infra::codec
