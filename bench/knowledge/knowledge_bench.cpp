// Mirroring a knowledge folder of 5,000 task files of 2 KiB: a first sync into a fresh
// database and a re-sync with nothing changed, each beside its peer, 5,000 bare
// upsert_task_document calls of the same documents on a fresh database, in the same run.
// Run: cmake --build build --target bench_knowledge && build/bench_knowledge

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "feature/database.h"
#include "feature/knowledge/knowledge.h"
#include "feature/knowledge/parser.h"
#include "feature/knowledge/task_documents.h"
#include "infra/codec/uuid.h"
#include "infra/storage/sqlite/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using infra::storage::sqlite::Database;

constexpr int kFiles = 5000;
constexpr std::size_t kFileBytes = 2048;

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("corvane-bench-" + infra::codec::new_uuid_v4());
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

std::shared_ptr<Database> fresh_db(const fs::path& file) {
  auto provider = feature::open_database(file.string());
  if (!provider.ok()) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::exit(1);
  }
  return *provider;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, double seconds, double peer) {
  std::printf("%-34s %8.1f ms  %9.0f files/s  %.2fx the bare loop\n", what, seconds * 1e3,
              kFiles / seconds, seconds / peer);
}

}  // namespace

int main() {
  TempFolder tmp;
  const fs::path kb = tmp.path / "kb";
  fs::create_directories(kb);
  std::string body(kFileBytes, 'x');
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(kb / ("PROJ-" + std::to_string(i) + ".md"), std::ios::binary) << body;
  }

  // The peer: the same documents, read beforehand, stored one call at a time.
  std::vector<feature::knowledge::TaskDocument> docs;
  for (int i = 0; i < kFiles; ++i) {
    std::string id = "PROJ-" + std::to_string(i);
    docs.push_back(*feature::knowledge::parser::parse_markdown_file(kb / (id + ".md"), id));
  }
  auto bare_db = fresh_db(tmp.path / "bare.db");
  auto start = Clock::now();
  for (const auto& doc : docs) (void)feature::knowledge::upsert_task_document(*bare_db, doc);
  const double bare = seconds_since(start);

  auto db = fresh_db(tmp.path / "sync.db");
  feature::knowledge::TargetFolderSync sync(db);
  start = Clock::now();
  auto first = sync.sync_folder(kb.string(), std::nullopt);
  const double first_s = seconds_since(start);
  start = Clock::now();
  auto again = sync.sync_folder(kb.string(), std::nullopt);
  const double again_s = seconds_since(start);
  if (!first.ok() || !again.ok() || *first != kFiles || *again != kFiles) {
    std::fprintf(stderr, "sync failed\n");
    return 1;
  }

  std::printf("%-34s %8.1f ms  %9.0f files/s\n", "bare upsert_task_document x5000", bare * 1e3,
              kFiles / bare);
  report("sync_folder, fresh database", first_s, bare);
  report("sync_folder, nothing changed", again_s, bare);
  return 0;
}
