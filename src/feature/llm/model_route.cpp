/*
 * Chooses between cloud and local server, and the name to use locally, purely from the arguments.
 * resolve_use_cloud looks at the running server, then the caller's wish, and leaves the rest to
 * should_use_ollama_cloud, which asks for a cloud-only name. Catalog membership is wider than
 * cloud-only, as name patterns count too, and resolve_local_ollama_model builds on it.
 */
#include "feature/llm/model_route.h"

#include <algorithm>

#include "feature/llm/text_util.h"

namespace feature::llm {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool is_free_ollama_cloud_model(std::string_view model) {
  if (model.starts_with("gpt-oss:") && model.ends_with("-cloud")) return true;
  return model == "gemma4:31b-cloud" || model == "gemma4:31b";
}

bool is_cloud_catalog_model(std::string_view model, const std::vector<std::string>& cloud_models) {
  if (text::is_blank(model)) return false;
  if (model.find(":cloud") != std::string_view::npos) return true;
  if (contains(cloud_models, model)) return true;
  return is_free_ollama_cloud_model(model);
}

bool is_cloud_only_model(std::string_view model, const std::vector<std::string>& cloud_models,
                         const std::vector<std::string>& local_models) {
  return !text::is_blank(model) && contains(cloud_models, model) && !contains(local_models, model);
}

bool should_use_ollama_cloud(std::string_view model, bool local_server_running,
                             const std::vector<std::string>& cloud_models,
                             const std::vector<std::string>& local_models) {
  if (local_server_running) return false;
  return is_cloud_only_model(model, cloud_models, local_models);
}

bool resolve_use_cloud(std::string_view model, bool requested_cloud, bool local_server_running,
                       const std::vector<std::string>& cloud_models,
                       const std::vector<std::string>& local_models) {
  // Tested before the caller's wish, so even an explicit cloud request stays local while the
  // server runs.
  if (local_server_running) return false;
  if (requested_cloud) return true;
  return should_use_ollama_cloud(model, local_server_running, cloud_models, local_models);
}

std::string resolve_local_ollama_model(std::string_view model,
                                       const std::vector<std::string>& cloud_models) {
  if (!is_cloud_catalog_model(model, cloud_models)) return std::string(model);
  if (model.ends_with("-cloud") || model.find(":cloud") != std::string_view::npos) {
    return std::string(model);
  }
  // With "gpt-oss:20b" in the cloud list, the candidate "gpt-oss:20b-cloud" fits the free pattern
  // and is returned even if the list lacks it. A listed name whose suffixed form is neither listed
  // nor free stays as it was.
  std::string candidate = std::string(model) + "-cloud";
  if (contains(cloud_models, candidate) || is_free_ollama_cloud_model(candidate)) {
    return candidate;
  }
  return std::string(model);
}

}  // namespace feature::llm
