#pragma once
// The agent lessons' table and the SQL on it, over the shared database connections.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/lessons/lesson.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Connection;
class Database;
}  // namespace infra::storage::sqlite

namespace feature::lessons {

// Creates the agent_lessons table and its index, each only when absent.
infra::Status create_table(infra::storage::sqlite::Connection& conn);

// The stored form of an embedding: a compact JSON array, each number in the shortest text that
// reads back as the same 32-bit value; a non-finite value is written as null.
std::string embedding_to_json(const std::vector<float>& embedding);
// Reads that form back; any text that is not a JSON array of numbers gives an empty list.
std::vector<float> embedding_from_json(std::string_view text);

infra::Status upsert_agent_lesson(infra::storage::sqlite::Database& db, const AgentLesson& lesson);
// Filtered by agent id when given and by task id when given and not empty; newest
// `created_at` first; `limit` goes to SQLite unchanged (negative: no limit).
infra::Result<std::vector<AgentLesson>> list_agent_lessons(
    infra::storage::sqlite::Database& db, std::optional<std::string_view> agent_id,
    std::optional<std::string_view> task_id, std::int64_t limit);

}  // namespace feature::lessons
