#pragma once
// The installed-model catalog: the local server's tags, or Ollama's model store on disk when
// the server does not answer. Nothing is kept between calls.

#include <stop_token>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/llm/endpoints.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::llm {

// The folder under <store>/manifests that Ollama names after its default model registry.
inline constexpr std::string_view kOllamaRegistryFolder = "registry.ollama.ai";

struct OllamaCatalog {
  // Installed model names, sorted by bytes, without duplicates.
  std::vector<std::string> local_models;
  // Nothing fills this list; the routing rules take it as an argument.
  std::vector<std::string> cloud_models;
  // The local server answered the tags request with a success status and a JSON body.
  bool server_running = false;
};

// What probe_live_models found, and where.
struct LiveModels {
  std::vector<std::string> names;
  bool server_running = false;
  std::string source;  // "api" or "disk"
};

// ollama.list_models' answer: "models" and "localModels" both the installed names,
// "cloudModels" empty, "available" when there is any, where they came from.
struct OllamaModels {
  std::vector<std::string> models;
  std::vector<std::string> local_models;
  std::vector<std::string> cloud_models;
  bool available = false;
  bool server_running = false;
  std::string models_source;  // "api" or "disk"
  static const infra::codec::Record<OllamaModels>& record();
};

// Asks the local server for its tags (8 s for the whole exchange; `cancel` ends it sooner). A server that is down, slow
// or answers an error status gives the disk list; a success reply that is not JSON fails.
infra::Result<OllamaCatalog> fetch_ollama_catalog(
    const OllamaEndpoints& endpoints, std::stop_token cancel);

// As fetch_ollama_catalog, but every failure falls back to the disk. Never fails.
LiveModels probe_live_models(const OllamaEndpoints& endpoints, std::stop_token cancel);

// The installed models: the running server's first when `probe` (probe_live_models), else
// the model store on disk alone. Never fails.
OllamaModels list_ollama_models(bool probe, const OllamaEndpoints& endpoints, std::stop_token cancel);

// OLLAMA_MODELS when set (unchanged), else ~/.ollama/models, else the empty path.
std::filesystem::path resolve_models_root();

// "<model>:<tag>" for each tag file under <root>/manifests/<registry>/library/<model>/.
std::vector<std::string> scan_installed_models(const std::filesystem::path& root);

// The names in a tags reply's "models" array ("name", else "model"), sorted, without duplicates.
std::vector<std::string> parse_model_names(const nlohmann::json& body);
std::optional<std::string> model_name_from_entry(const nlohmann::json& entry);

}  // namespace feature::llm
