#pragma once
// Model routing: whether a chat goes to the cloud endpoint or the local server, and which
// name to ask the local server for. Names compare exactly and case-sensitively.

#include <string>
#include <string_view>
#include <vector>

namespace feature::llm {

// "gpt-oss:*-cloud", "gemma4:31b-cloud" and "gemma4:31b".
bool is_free_ollama_cloud_model(std::string_view model);

// A non-blank name that holds ":cloud", is listed among the cloud models, or is free.
bool is_cloud_catalog_model(std::string_view model, const std::vector<std::string>& cloud_models);

// A non-blank name listed among the cloud models and not among the local ones.
bool is_cloud_only_model(std::string_view model, const std::vector<std::string>& cloud_models,
                         const std::vector<std::string>& local_models);

bool should_use_ollama_cloud(std::string_view model, bool local_server_running,
                             const std::vector<std::string>& cloud_models,
                             const std::vector<std::string>& local_models);

// True: the cloud endpoint; false: the local server. A running local server always wins.
bool resolve_use_cloud(std::string_view model, bool requested_cloud, bool local_server_running,
                       const std::vector<std::string>& cloud_models,
                       const std::vector<std::string>& local_models);

// The name under which the local server offers a cloud-catalog model ("gemma4:31b" becomes
// "gemma4:31b-cloud"); any other name unchanged.
std::string resolve_local_ollama_model(std::string_view model,
                                       const std::vector<std::string>& cloud_models);

}  // namespace feature::llm
