/*
 * Reads and writes the knowledge folder's path through the virtual preference calls, so
 * implementations need no storage code for it.
 */
#include "infra/storage/provider.h"

namespace infra::storage {
namespace {

constexpr std::string_view kKnowledgeBasePathKey = "knowledge_base_path";

}  // namespace

Result<std::optional<std::string>> StorageProvider::get_knowledge_base_path() {
  CORVANE_ASSIGN_OR_RETURN(std::optional<nlohmann::json> value,
                           get_preference(kKnowledgeBasePathKey));
  // Tested before the dereference: an absent preference holds no JSON value to ask.
  if (!value || !value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(value->get<std::string>());
}

Status StorageProvider::set_knowledge_base_path(std::string_view path) {
  // Wrapped as a JSON string, the only type the getter accepts.
  return set_preference(kKnowledgeBasePathKey, nlohmann::json(std::string(path)));
}

}  // namespace infra::storage
