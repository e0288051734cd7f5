/*
 * Finds the installed models, either from the local server's tags reply or from the manifest
 * folders on disk. fetch_tags makes the HTTP request and keeps "no usable answer" apart from a
 * success reply whose body may still be bad. fetch_ollama_catalog reports such a body as an error,
 * while probe_live_models turns it into the disk list; list_ollama_models uses the probe or goes
 * straight to disk. Names from both sources are sorted and freed of duplicates.
 */
#include "feature/llm/ollama_catalog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "feature/llm/chat.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/unicode.h"
#include "infra/fs/folder.h"
#include "infra/http_client/http_client.h"
#include "infra/local_data.h"

namespace feature::llm {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using infra::http_client::ClientOptions;
using infra::http_client::HttpClient;
using infra::http_client::HttpRequest;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kCatalogTimeout = 8s;

// std::unique drops only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::vector<std::string> disk_models() { return scan_installed_models(resolve_models_root()); }

// The tags reply: a transport failure or error status gives none; a success gives its body.
enum class TagsOutcome { unreachable, body };
// When the outcome is unreachable, the body is just a placeholder null and must not be taken for a
// reply. Otherwise it holds the parsed JSON, or the error met while reading or parsing it.
struct Tags {
  TagsOutcome outcome = TagsOutcome::unreachable;
  Result<nlohmann::json> body = nlohmann::json();
};

// The outer Result fails only when the HTTP client cannot be created; everything that goes wrong
// later is recorded inside Tags, so that each caller can choose its own fallback.
Result<Tags> fetch_tags(const OllamaEndpoints& endpoints, std::stop_token cancel) {
  Result<HttpClient> client = HttpClient::create(ClientOptions{std::nullopt, kCatalogTimeout});
  if (!client.ok()) return AppError::internal(client.error().message());
  auto response = client->send(HttpRequest::get(ollama_local_url("/api/tags", endpoints)),
                               std::move(cancel));
  if (!response.ok() || !response->is_success()) return Tags{};
  Result<std::string> raw = response->read_all(kModelReplyBytes);
  // A success status has been seen by now, so a failed read is a bad body and not an unreachable
  // server.
  if (!raw.ok()) return Tags{TagsOutcome::body, AppError::internal(raw.error().message())};
  Result<nlohmann::json> parsed = infra::codec::parse_json(*raw, infra::codec::TextRules::peer);
  if (!parsed.ok()) return Tags{TagsOutcome::body, AppError::internal(parsed.error().message())};
  return Tags{TagsOutcome::body, std::move(parsed)};
}

}  // namespace

Result<OllamaCatalog> fetch_ollama_catalog(const OllamaEndpoints& endpoints,
                                           std::stop_token cancel) {
  CORVANE_ASSIGN_OR_RETURN(Tags tags, fetch_tags(endpoints, std::move(cancel)));
  OllamaCatalog catalog;
  if (tags.outcome == TagsOutcome::unreachable) {
    catalog.local_models = disk_models();
    return catalog;
  }
  if (!tags.body.ok()) return std::move(tags.body).error();
  catalog.local_models = parse_model_names(*tags.body);
  // Set for any body that parses: JSON without a "models" array means a running server with no
  // models.
  catalog.server_running = true;
  return catalog;
}

LiveModels probe_live_models(const OllamaEndpoints& endpoints, std::stop_token cancel) {
  Result<Tags> tags = fetch_tags(endpoints, std::move(cancel));
  if (tags.ok() && tags->outcome == TagsOutcome::body && tags->body.ok()) {
    return LiveModels{parse_model_names(*tags->body), true, "api"};
  }
  return LiveModels{disk_models(), false, "disk"};
}

const infra::codec::Record<OllamaModels>& OllamaModels::record() {
  namespace codec = infra::codec;
  static const codec::Record<OllamaModels> r{
      "OllamaModels",
      {codec::required("models", &OllamaModels::models),
       codec::required("localModels", &OllamaModels::local_models),
       codec::required("cloudModels", &OllamaModels::cloud_models),
       codec::required("available", &OllamaModels::available),
       codec::required("serverRunning", &OllamaModels::server_running),
       codec::required("modelsSource", &OllamaModels::models_source)}};
  return r;
}

OllamaModels list_ollama_models(bool probe, const OllamaEndpoints& endpoints, std::stop_token cancel) {
  LiveModels found = probe ? probe_live_models(endpoints, std::move(cancel))
                           : LiveModels{disk_models(), false, "disk"};
  OllamaModels out;
  // The flag and the copy are taken before the names are moved away below.
  out.available = !found.names.empty();
  out.models = found.names;
  out.local_models = std::move(found.names);
  out.server_running = found.server_running;
  out.models_source = std::move(found.source);
  return out;
}

fs::path resolve_models_root() {
  // A value that is not valid UTF-8 is passed over as if the variable were unset.
  if (const char* value = std::getenv("OLLAMA_MODELS");
      value != nullptr && infra::codec::is_valid_utf8(value)) {
    return fs::path(value);
  }
  if (std::optional<fs::path> home = infra::home_folder()) return *home / ".ollama" / "models";
  return fs::path();
}

std::vector<std::string> scan_installed_models(const fs::path& root) {
  std::vector<std::string> names;
  fs::path library = root / "manifests" / std::string(kOllamaRegistryFolder) / "library";
  // Links are followed: a store put together from links still lists its models.
  constexpr infra::fs::ListOptions kFollowed{.types = infra::fs::EntryTypes::followed};
  std::error_code ec;
  auto models = infra::fs::list_folder(library, ec, kFollowed);
  // A missing or unreadable library folder means no models, not an error; below, an unreadable
  // model folder costs only its own tags.
  if (!models) return names;
  for (const infra::fs::FolderEntry& model : models->entries) {
    if (model.type != infra::fs::EntryType::folder) continue;
    auto tags = infra::fs::list_folder(library / model.name, ec, kFollowed);
    if (!tags) continue;
    // The raw name opens the folder above and the decoded one is for the result only, since
    // replaced bytes would no longer match the name on disk.
    const std::string model_name = infra::codec::from_utf8_lossy(model.name);
    for (const infra::fs::FolderEntry& tag : tags->entries) {
      if (tag.type == infra::fs::EntryType::file) {
        // The file library/gemma4/31b becomes "gemma4:31b".
        names.push_back(model_name + ":" + infra::codec::from_utf8_lossy(tag.name));
      }
    }
  }
  sort_unique(names);
  return names;
}

// A "name" that is present but not a string does not end the search; "model" is tried next.
std::optional<std::string> model_name_from_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (auto it = entry.find("name"); it != entry.end() && it->is_string()) return it->get<std::string>();
  if (auto it = entry.find("model"); it != entry.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// A body of another shape gives an empty list, and an entry without a usable name is skipped while
// the others are kept.
std::vector<std::string> parse_model_names(const nlohmann::json& body) {
  std::vector<std::string> names;
  if (!body.is_object()) return names;
  auto models = body.find("models");
  if (models == body.end() || !models->is_array()) return names;
  for (const auto& entry : *models) {
    if (auto name = model_name_from_entry(entry)) names.push_back(std::move(*name));
  }
  sort_unique(names);
  return names;
}

}  // namespace feature::llm
