#pragma once
// What travels between the sidecar and its spawner over their socket: a request is a head and
// `size` bytes; a start carries the child's three standard streams as descriptors with its head.
// Every request has one reply. Both ends are this same binary, so the records are sent as they
// lie in memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace infra::process::wire {

enum class Kind : std::uint32_t { spawn = 1, reap = 2 };

struct RequestHead {
  Kind kind;
  std::int32_t pid;    // reap: the child
  std::uint64_t size;  // bytes that follow
};

// A start's fixed part; the texts follow, each ending in NUL: path, cwd (when has_cwd), the
// arguments, the environment.
struct SpawnHead {
  std::int32_t parent_death_signal;
  std::uint32_t argc;
  std::uint32_t envc;
  std::uint32_t has_cwd;
};

struct Reply {
  std::int32_t value;    // the reaper's pid, or the wait status
  std::int32_t program;  // a start: the program's pid
  std::int32_t error;    // errno; 0 on success
};

// Texts beyond this are refused before they are sent; exec refuses far less (E2BIG).
constexpr std::uint64_t kMaxSpawnBytes = 64u << 20;

// Writes all of `bytes` (with `fds` attached to the first part). False with errno set; `sent`
// (when given) tells whether any byte went.
bool send_all(int sock, const void* head, std::size_t head_size, std::string_view rest, const int* fds,
              std::size_t nfds, bool* sent = nullptr);

// Reads exactly `size` bytes. False at the end of the stream (errno 0) or on an error.
bool read_all(int fd, void* out, std::size_t size);

}  // namespace infra::process::wire
