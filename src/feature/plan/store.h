#pragma once
// Table routines of the developer plans and manifests, and the log checkpoint.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/plan/plan.h"
#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

using feature::plan::DeveloperPlan;
using feature::plan::Manifest;

Status upsert_developer_plan(Connection& conn, const DeveloperPlan& plan);
Result<std::optional<DeveloperPlan>> get_developer_plan(Connection& conn, std::string_view task_id);
Status upsert_manifest(Connection& conn, const Manifest& manifest);
Result<std::optional<Manifest>> get_manifest(Connection& conn, std::string_view task_id);
// Newest `updated_at` text first; the limit is clamped to 1..100.
Result<std::vector<Manifest>> list_manifests(Connection& conn, std::uint64_t limit);

// Copies the write-ahead log into the database file. Other connections that keep it from
// completing do not make it fail.
Status checkpoint_database(Connection& conn);

}  // namespace infra::storage::sqlite
