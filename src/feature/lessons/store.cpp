/*
 * Keeps lessons in one SQLite table and turns embeddings into JSON text and back for their column.
 * The functions that take a Database borrow a writer or reader connection and pass it to the
 * overload of the same name in the unnamed namespace, which runs the SQL. Rows read back are built
 * by read_row. The table has to exist before lessons are written or listed, and create_table makes
 * it on a connection the caller supplies.
 */
#include "feature/lessons/store.h"

#include <cmath>

#include "infra/codec/json_reader.h"
#include "infra/codec/number.h"
#include "infra/storage/sqlite/database.h"

namespace feature::lessons {

namespace codec = infra::codec;
using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::Statement;

namespace {

// Writing an id that is already stored replaces the whole row, so a column left out here would
// lose its old value instead of keeping it.
constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO agent_lessons (id, agent_id, workflow_id, task_id, text, embedding, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The base select and its four endings, by which ids are present.
constexpr std::string_view kListAll =
    "SELECT id, agent_id, workflow_id, task_id, text, embedding, created_at FROM agent_lessons"
    " ORDER BY created_at DESC LIMIT ?1";
constexpr std::string_view kListByTask =
    "SELECT id, agent_id, workflow_id, task_id, text, embedding, created_at FROM agent_lessons"
    " WHERE task_id = ?1 ORDER BY created_at DESC LIMIT ?2";
constexpr std::string_view kListByAgent =
    "SELECT id, agent_id, workflow_id, task_id, text, embedding, created_at FROM agent_lessons"
    " WHERE agent_id = ?1 ORDER BY created_at DESC LIMIT ?2";
constexpr std::string_view kListByAgentAndTask =
    "SELECT id, agent_id, workflow_id, task_id, text, embedding, created_at FROM agent_lessons"
    " WHERE agent_id = ?1 AND task_id = ?2 ORDER BY created_at DESC LIMIT ?3";

// The column numbers follow the select list that the four queries share, from 0 for id to 6 for
// created_at; a change to that order must be made here too. A malformed embedding text does not
// fail the row: the lesson comes back with an empty embedding, which the search skips.
Result<AgentLesson> read_row(const Statement& select) {
  AgentLesson lesson;
  CORVANE_ASSIGN_OR_RETURN(std::string embedding, select.text(5));
  lesson.embedding = embedding_from_json(embedding);
  CORVANE_ASSIGN_OR_RETURN(lesson.id, select.text(0));
  CORVANE_ASSIGN_OR_RETURN(lesson.agent_id, select.optional_text(1));
  CORVANE_ASSIGN_OR_RETURN(lesson.workflow_id, select.optional_text(2));
  CORVANE_ASSIGN_OR_RETURN(lesson.task_id, select.optional_text(3));
  CORVANE_ASSIGN_OR_RETURN(lesson.text, select.text(4));
  CORVANE_ASSIGN_OR_RETURN(lesson.created_at, select.text(6));
  return lesson;
}

}  // namespace

std::string embedding_to_json(const std::vector<float>& embedding) {
  std::string out = "[";
  // An estimate of 12 bytes per number with its comma, plus the two brackets: 100 numbers reserve
  // 1202 bytes. Longer text still fits, since the string grows.
  out.reserve(embedding.size() * 12 + 2);
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    if (i > 0) out += ',';
    // JSON has no NaN or infinity. One null makes embedding_from_json reject the whole list, so
    // {0.5, NaN} is stored as [0.5,null] and reads back empty.
    if (std::isfinite(embedding[i])) {
      out += codec::format_f32(embedding[i]);
    } else {
      out += "null";
    }
  }
  out += ']';
  return out;
}

std::vector<float> embedding_from_json(std::string_view text) {
  auto parsed = codec::parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<float> embedding;
  embedding.reserve(parsed->size());
  for (const auto& element : *parsed) {
    // Skipping only the bad element would shift the later ones to wrong positions, so the whole
    // list is given up.
    if (!element.is_number()) return {};
    embedding.push_back(element.get<float>());
  }
  return embedding;
}

namespace {

Status upsert_agent_lesson(Connection& conn, const AgentLesson& lesson) {
  CORVANE_RETURN_IF_ERROR(conn.execute(kUpsert, lesson.id, lesson.agent_id, lesson.workflow_id,
                                       lesson.task_id, lesson.text,
                                       embedding_to_json(lesson.embedding), lesson.created_at));
  return ok_status();
}

Result<std::vector<AgentLesson>> list_agent_lessons(Connection& conn,
                                                    std::optional<std::string_view> agent_id,
                                                    std::optional<std::string_view> task_id,
                                                    std::int64_t limit) {
  // An empty task id counts as no filter. An empty agent id is not reset and still filters on the
  // empty text.
  if (task_id && task_id->empty()) task_id.reset();
  const std::string_view sql = agent_id ? (task_id ? kListByAgentAndTask : kListByAgent)
                                        : (task_id ? kListByTask : kListAll);
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(sql));
  // Binding follows the numbering in the SQL: agent, task, limit, with absent ids skipped. With
  // only a task id, the task is ?1 and the limit ?2; with neither id, the limit is ?1.
  int index = 0;
  if (agent_id) CORVANE_RETURN_IF_ERROR(select.bind(++index, *agent_id));
  if (task_id) CORVANE_RETURN_IF_ERROR(select.bind(++index, *task_id));
  CORVANE_RETURN_IF_ERROR(select.bind(++index, limit));
  return select.collect<AgentLesson>(read_row);
}

}  // namespace

// Can be run again without harm to stored rows, but a table that already exists is left as it is,
// so a column added here does not reach it.
constexpr std::string_view kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS agent_lessons (
    id TEXT PRIMARY KEY,
    agent_id TEXT,
    workflow_id TEXT,
    task_id TEXT,
    text TEXT NOT NULL,
    embedding TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_lessons_agent_id ON agent_lessons(agent_id);
)sql";

Status create_table(Connection& conn) { return conn.exec_batch(kCreateTable); }

Status upsert_agent_lesson(Database& db, const AgentLesson& lesson) {
  // The Connection argument selects the overload in the unnamed namespace, so this is not a
  // recursive call.
  return db.with_writer([&](Connection& conn) { return upsert_agent_lesson(conn, lesson); });
}

Result<std::vector<AgentLesson>> list_agent_lessons(Database& db,
                                                    std::optional<std::string_view> agent_id,
                                                    std::optional<std::string_view> task_id,
                                                    std::int64_t limit) {
  return db.with_reader(
      [&](Connection& conn) { return list_agent_lessons(conn, agent_id, task_id, limit); });
}

}  // namespace feature::lessons
