#pragma once
// The process-wide context for a benchmark, as start-up makes it, over a database in `folder`
// (data.db, created when absent). A database that cannot be opened ends the benchmark.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "feature/app_context.h"
#include "feature/database.h"

namespace bench {

inline std::unique_ptr<const feature::AppContext> app_context(const std::filesystem::path& folder,
                                                              feature::AppSettings settings = {}) {
  auto database = feature::open_database((folder / "data.db").string());
  if (!database.ok()) {
    std::fprintf(stderr, "cannot open the database: %s\n", database.error().display().c_str());
    std::exit(1);
  }
  return std::make_unique<const feature::AppContext>(
      feature::AppServices{.database = std::move(database).value()}, std::move(settings));
}

}  // namespace bench
