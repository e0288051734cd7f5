#pragma once
// The one way a unit test makes the process-wide context: as start-up makes it, over a fresh
// database of its own unless the test hands one over, with what the test chose in place of
// the rest.

#include <memory>

#include "feature/app_context.h"

namespace infra::process {
class ProcessSupervisor;
}
namespace infra::storage::sqlite {
class Database;
}
namespace feature::workflow::runs {
class RunStore;
}

namespace test_support {

struct AppOptions {
  // None: a new database with every area's tables, in a temporary folder that lives as long
  // as the context (settings.db_path names its file when the test names none).
  std::shared_ptr<infra::storage::sqlite::Database> database;
  // None: the SQLite store over the database; a test puts a decorator here.
  std::shared_ptr<feature::workflow::runs::RunStore> runs;
  // None: the spawner's own.
  std::shared_ptr<const infra::process::ProcessSupervisor> supervisor;
  // A parse_threads of 0 makes two here: no test needs one per core.
  feature::AppSettings settings;
};

// Throws std::runtime_error (which fails the test) when the database cannot be made.
std::shared_ptr<feature::AppContext> make_app_context(AppOptions options = {});

}  // namespace test_support
