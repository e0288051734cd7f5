#pragma once
// The developer plans' and manifests' tables and the SQL on them, over the shared database
// connections: one of each per task id, the later write wins.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/plan/plan.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Connection;
class Database;
}  // namespace infra::storage::sqlite

namespace feature::plan {

// Creates the developer_plans and manifests tables, each only when absent.
infra::Status create_tables(infra::storage::sqlite::Connection& conn);

infra::Status upsert_developer_plan(infra::storage::sqlite::Database& db, const DeveloperPlan& plan);
// plan.publish: the plan of `task_id` replaced by `content`, stamped with the time now.
infra::Result<DeveloperPlan> publish_developer_plan(infra::storage::sqlite::Database& db,
                                                    std::string task_id, std::string content);
infra::Result<std::optional<DeveloperPlan>> get_developer_plan(infra::storage::sqlite::Database& db,
                                                               std::string_view task_id);
infra::Status upsert_manifest(infra::storage::sqlite::Database& db, const Manifest& manifest);
infra::Result<std::optional<Manifest>> get_manifest(infra::storage::sqlite::Database& db,
                                                    std::string_view task_id);
// Newest `updated_at` text first; the limit is clamped to 1..100.
infra::Result<std::vector<Manifest>> list_manifests(infra::storage::sqlite::Database& db,
                                                    std::uint64_t limit);

}  // namespace feature::plan
