/*
 * Builds the context for a unit test from the given options, filling in a database and a thread
 * count where the test chose none. The context and its temporary folder sit in one shared owner,
 * and the caller gets a pointer to the context alone that keeps both alive.
 */
#include "support/app_context.h"

#include <stdexcept>
#include <utility>

#include "feature/database.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/process/supervisor.h"
#include "infra/storage/sqlite/database.h"
#include "support/temp_dir.h"

namespace test_support {

namespace {

// The context and the folder of the database made for it, which goes after the context does.
struct Owned {
  // Declared first because members are destroyed in reverse order: the folder is removed only
  // after the context is gone.
  TempDir dir;
  std::optional<feature::AppContext> context;
};

}  // namespace

std::shared_ptr<feature::AppContext> make_app_context(AppOptions options) {
  auto owned = std::make_shared<Owned>();
  if (!options.database) {
    const std::string path = (owned->dir.path() / "data.db").string();
    auto database = feature::open_database(path);
    if (!database.ok()) throw std::runtime_error("test database: " + database.error().display());
    options.database = std::move(database).value();
    // A path the test set itself is kept, even though the database was opened at the one made
    // here.
    if (options.settings.db_path.empty()) options.settings.db_path = path;
  }
  if (options.settings.parse_threads == 0) options.settings.parse_threads = 2;
  feature::AppServices services;
  services.database = std::move(options.database);
  services.runs = std::move(options.runs);
  services.supervisor = std::move(options.supervisor);
  owned->context.emplace(std::move(services), std::move(options.settings));
  // The aliasing constructor: it points at the context but counts references on Owned, so the last
  // copy to go destroys both.
  return std::shared_ptr<feature::AppContext>(owned, &*owned->context);
}

}  // namespace test_support
