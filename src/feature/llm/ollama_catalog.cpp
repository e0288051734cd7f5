#include "feature/llm/ollama_catalog.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "feature/llm/chat.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/http_client.h"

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

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::string file_name_text(const fs::path& path) {
  return infra::codec::from_utf8_lossy(path.filename().native());
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::vector<std::string> disk_models() { return scan_installed_models(resolve_models_root()); }

// The tags reply: a transport failure or error status gives none; a success gives its body.
enum class TagsOutcome { unreachable, body };
struct Tags {
  TagsOutcome outcome = TagsOutcome::unreachable;
  Result<nlohmann::json> body = nlohmann::json();
};

Result<Tags> fetch_tags(const OllamaEndpoints& endpoints, std::stop_token cancel) {
  Result<HttpClient> client = HttpClient::create(ClientOptions{std::nullopt, kCatalogTimeout});
  if (!client.ok()) return AppError::internal(client.error().message());
  auto response = client->send(HttpRequest::get(ollama_local_url("/api/tags", endpoints)),
                               std::move(cancel));
  if (!response.ok() || !response->is_success()) return Tags{};
  Result<std::string> raw = response->read_all();
  if (!raw.ok()) return Tags{TagsOutcome::body, AppError::internal(raw.error().message())};
  Result<nlohmann::json> parsed = infra::codec::parse_json(*raw);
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
  out.available = !found.names.empty();
  out.models = found.names;
  out.local_models = std::move(found.names);
  out.server_running = found.server_running;
  out.models_source = std::move(found.source);
  return out;
}

fs::path resolve_models_root() {
  if (const char* value = std::getenv("OLLAMA_MODELS");
      value != nullptr && infra::codec::is_valid_utf8(value)) {
    return fs::path(value);
  }
  if (std::optional<fs::path> home = home_folder()) return *home / ".ollama" / "models";
  return fs::path();
}

std::vector<std::string> scan_installed_models(const fs::path& root) {
  std::vector<std::string> names;
  fs::path library = root / "manifests" / std::string(kOllamaRegistryFolder) / "library";
  std::error_code ec;
  if (!fs::is_directory(library, ec)) return names;
  fs::directory_iterator models(library, ec);
  if (ec) return names;
  for (; models != fs::directory_iterator(); models.increment(ec)) {
    if (ec) break;
    const fs::path& model_dir = models->path();
    if (!fs::is_directory(model_dir, ec)) continue;
    std::string model = file_name_text(model_dir);
    std::error_code tag_ec;
    fs::directory_iterator tags(model_dir, tag_ec);
    if (tag_ec) continue;
    for (; tags != fs::directory_iterator(); tags.increment(tag_ec)) {
      if (tag_ec) break;
      if (fs::is_regular_file(tags->path(), tag_ec)) {
        names.push_back(model + ":" + file_name_text(tags->path()));
      }
    }
  }
  sort_unique(names);
  return names;
}

std::optional<std::string> model_name_from_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (auto it = entry.find("name"); it != entry.end() && it->is_string()) return it->get<std::string>();
  if (auto it = entry.find("model"); it != entry.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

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
