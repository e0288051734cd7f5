#pragma once
// The task documents' table and the SQL on it, over the shared database connections, and the
// knowledge folder's path, kept as a preference.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/knowledge/store.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Connection;
class Database;
}  // namespace infra::storage::sqlite

namespace feature::knowledge {

// Creates the task_documents table when absent.
infra::Status create_table(infra::storage::sqlite::Connection& conn);

// One document per task id: a second upsert replaces the first.
infra::Status upsert_task_document(infra::storage::sqlite::Database& db, const TaskDocument& document);
infra::Result<std::optional<TaskDocument>> get_task_document(infra::storage::sqlite::Database& db,
                                                             std::string_view task_id);
// Stores `documents` in one write transaction, in order (a later one of an id replaces an
// earlier); with `remove_others`, the same transaction also deletes every stored document whose
// id is not among them. A failure stores nothing of it.
infra::Status store_task_documents(infra::storage::sqlite::Database& db,
                                   const std::vector<TaskDocument>& documents, bool remove_others);
// True when a row was deleted.
infra::Result<bool> delete_task_document(infra::storage::sqlite::Database& db, std::string_view task_id);
// Ascending in byte order ("T-10" before "T-2", capitals before small letters).
infra::Result<std::vector<std::string>> list_task_ids(infra::storage::sqlite::Database& db);

// The knowledge folder's path, kept as the preference "knowledge_base_path". A stored value
// that is not a JSON string reads as absent.
infra::Result<std::optional<std::string>> get_knowledge_base_path(infra::storage::sqlite::Database& db);
infra::Status set_knowledge_base_path(infra::storage::sqlite::Database& db, std::string_view path);

}  // namespace feature::knowledge
