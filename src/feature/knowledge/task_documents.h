#pragma once
// Table routines of the task documents, on one open connection.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/knowledge/store.h"
#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

using feature::knowledge::TaskDocument;

Status upsert_task_document(Connection& conn, const TaskDocument& doc);
Result<std::optional<TaskDocument>> get_task_document(Connection& conn, std::string_view task_id);
Result<bool> delete_task_document(Connection& conn, std::string_view task_id);
// Ascending in byte order ("T-10" before "T-2", capitals before small letters).
Result<std::vector<std::string>> list_task_ids(Connection& conn);

}  // namespace infra::storage::sqlite
