#pragma once
// Where the Ollama calls go. The local server is fixed; the cloud host is a setting. The process
// context holds the endpoints (AppContext::ollama) and every client function takes them as a
// parameter, so tests aim the calls at a local fake.

#include <string>
#include <string_view>

namespace feature::llm {

// The local Ollama server: plain HTTP on the loopback address.
inline constexpr std::string_view kLocalOllamaBase = "http://127.0.0.1:11434";
// The host of Ollama's cloud chat service; it also names the key page and the cloud hint.
inline constexpr std::string_view kOllamaCloudHost = "ollama.com";

struct OllamaEndpoints {
  // Base addresses without a trailing slash.
  std::string local_base{kLocalOllamaBase};
  std::string cloud_base = "https://" + std::string(kOllamaCloudHost);
  // The host name shown in messages.
  std::string cloud_host{kOllamaCloudHost};
};

}  // namespace feature::llm
