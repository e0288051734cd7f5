// The workspace scan on all cores beside the bare runtime reading, parsing and dropping the
// same files on as many threads; then the store beside a bare insert of the same rows, a whole
// build split into scan and store, and subgraph queries on the stored graph beside a read of
// the whole graph. The store and the queries are also timed on a database as it was before
// readers stopped mapping the file: without the covering index of the edges' targets, its
// readers mapping the file. bench/graph_build/run.sh makes the corpus and adds ctags.
// usage: bench_graph_build CORPUS_DIR

#include <malloc.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/unit/feature/graph/whole_graph_walk.h"
#include "../lib/corpus_files.h"
#include "feature/database.h"
#include "feature/graph/parse_pool.h"
#include "feature/graph/scan.h"
#include "feature/graph/store.h"
#include "feature/graph/workspace_graph.h"
#include "infra/exec/cores.h"
#include "infra/storage/sqlite/connection.h"
#include "infra/storage/sqlite/database.h"

namespace fs = std::filesystem;

static double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

namespace sql = infra::storage::sqlite;

// The heap a query holds at its peak, its answer included: operator new counts what it hands
// out while `counting` is on (off elsewhere, so the threads of the scan share no counter), and
// SQLite keeps its own high-water mark.
static std::atomic<bool> counting{false};
static std::atomic<std::int64_t> live_bytes{0}, peak_bytes{0};

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    const std::int64_t now = live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr && counting.load(std::memory_order_relaxed)) {
    live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// Peak bytes of the heap and of SQLite above what they held when f began.
template <class F>
static std::pair<double, double> peak_megabytes(F&& f) {
  live_bytes = 0;
  peak_bytes = 0;
  sqlite3_memory_highwater(1);
  const std::int64_t sqlite_before = sqlite3_memory_used();
  counting = true;
  f();
  counting = false;
  return {static_cast<double>(peak_bytes.load()) / 1e6,
          static_cast<double>(sqlite3_memory_highwater(0) - sqlite_before) / 1e6};
}


static void check(const infra::Status& status, const char* what) {
  if (status.ok()) return;
  std::fprintf(stderr, "%s: %s\n", what, status.error().display().c_str());
  std::exit(1);
}

static void check_rc(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// The best wall and CPU seconds of the runs timed so far, each on its own.
struct Best {
  double wall = 1e30, cpu = 1e30;
  template <class F>
  void time(F&& f) {
    const double cpu_before = process_cpu_seconds();
    wall = std::min(wall, bench::best_seconds(1, f));
    cpu = std::min(cpu, process_cpu_seconds() - cpu_before);
  }
};

static void remove_database(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// The store's peer: the same rows into a new database file with the sidecar's connection
// settings and schema, in one transaction with one prepared statement per table, the four
// indexes built after the rows. Run again, it first drops the indexes and deletes the rows it
// wrote before, in the same transaction: the peer of a build that replaces a stored graph.
class BareInsert {
 public:
  // The new database with its tables and without the four indexes, kept for insert().
  explicit BareInsert(const fs::path& file) {
    remove_database(file);
    conn_ = *sql::Connection::open(file.string());
    check(sql::apply_pragmas(*conn_), "pragmas");
    check(feature::graph::create_graph_tables(*conn_), "tables");
    auto select = *conn_->prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
        "AND tbl_name IN ('graph_nodes', 'graph_edges')");
    while (*select.step()) {
      names_.push_back(*select.text(0));
      indexes_.push_back(*select.text(1));
    }
    select.reset();
    drop_indexes();
  }

  void insert(const feature::graph::CodeGraph& graph) {
    sqlite3* db = conn_->handle();
    auto text = [](sqlite3_stmt* st, int i, std::string_view v) {
      sqlite3_bind_text64(st, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    };
    auto run = [&](sqlite3_stmt* st) {
      check_rc(db, sqlite3_step(st), "insert");
      sqlite3_reset(st);
    };
    check(conn_->exec_batch("BEGIN IMMEDIATE"), "begin");
    if (written_) {
      drop_indexes();
      check(conn_->exec_batch("DELETE FROM graph_edges; DELETE FROM graph_nodes; DELETE FROM graph_meta;"), "delete");
    }
    written_ = true;
    sqlite3_stmt* nodes = nullptr;
    sqlite3_stmt* edges = nullptr;
    sqlite3_stmt* meta = nullptr;
    check_rc(db, sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO graph_nodes (id, kind, name, file_path, "
                                    "start_line, end_line, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                    -1, &nodes, nullptr), "prepare");
    for (const auto& n : graph.nodes) {
      text(nodes, 1, n.id);
      text(nodes, 2, feature::graph::to_text(n.kind));
      text(nodes, 3, n.name);
      text(nodes, 4, n.file_path);
      sqlite3_bind_int64(nodes, 5, n.start_line);
      sqlite3_bind_int64(nodes, 6, n.end_line);
      text(nodes, 7, n.signature);
      run(nodes);
    }
    check_rc(db, sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO graph_edges (source, target, kind) VALUES (?1, ?2, ?3)",
                                    -1, &edges, nullptr), "prepare");
    for (const auto& e : graph.edges) {
      text(edges, 1, e.source);
      text(edges, 2, e.target);
      text(edges, 3, feature::graph::to_text(e.kind));
      run(edges);
    }
    check_rc(db, sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO graph_meta (key, value) VALUES (?1, ?2)", -1, &meta,
                                    nullptr), "prepare");
    const std::string counts[] = {std::to_string(graph.nodes.size()), std::to_string(graph.edges.size())};
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"workspace_root", graph.workspace_root}, {"scanned_at", graph.scanned_at},
        {"node_count", counts[0]}, {"edge_count", counts[1]}};
    for (const auto& [key, value] : rows) {
      text(meta, 1, key);
      text(meta, 2, value);
      run(meta);
    }
    for (auto* st : {nodes, edges, meta}) sqlite3_finalize(st);
    for (const auto& index : indexes_) check(conn_->exec_batch(index), "create index");
    check(conn_->exec_batch("COMMIT"), "commit");
  }

 private:
  void drop_indexes() {
    for (const auto& name : names_) check(conn_->exec_batch("DROP INDEX " + name), "drop index");
  }

  std::unique_ptr<sql::Connection> conn_;
  std::vector<std::string> names_, indexes_;
  bool written_ = false;
};

static std::shared_ptr<sql::Database> fresh_database(const fs::path& file) {
  remove_database(file);
  auto database = feature::open_database(file.string());
  if (!database.ok()) check(std::move(database).error(), "database");
  return *database;
}

// A database as it was before readers stopped mapping the file: without the covering index of
// the edges' targets (so a store does not build it either), and, once map_readers() ran, its
// readers mapping the file as they did.
constexpr char kDropCoveringIndex[] = "DROP INDEX idx_graph_edges_target_cover";
constexpr char kMappedReaders[] = "PRAGMA mmap_size=1073741824";

static std::shared_ptr<sql::Database> database_as_before(const fs::path& file) {
  auto database = fresh_database(file);
  check(database->with_writer([](sql::Connection& c) { return c.exec_batch(kDropCoveringIndex); }), "drop index");
  return database;
}

// Runs `sql` on every reader of the database: each lease is held while the next is taken.
static infra::Status on_every_reader(sql::Database& database, std::size_t readers, std::string_view sql) {
  if (readers == 0) return infra::ok_status();
  return database.with_reader([&](sql::Connection& c) -> infra::Status {
    CORVANE_RETURN_IF_ERROR(c.exec_batch(sql));
    return on_every_reader(database, readers - 1, sql);
  });
}

static void map_readers(sql::Database& database) {
  check(on_every_reader(database, sql::DatabaseOptions{}.readers, kMappedReaders), "map readers");
}

// A write the readers see, so that each drops the pages it holds: a query after it reads as
// the first one after a build does.
static void touch(sql::Database& database) {
  check(database.with_writer([](sql::Connection& c) {
          return c.exec_batch("INSERT OR REPLACE INTO graph_meta (key, value) VALUES ('bench', 'touched')");
        }),
        "touch");
}

// The subgraph as graph.query_subgraph answers it.
static feature::graph::CodeGraph query(sql::Database& database, std::string_view target,
                                       std::optional<std::uint32_t> depth) {
  auto answer = feature::graph::query_stored_subgraph(database, target, depth);
  if (!answer.ok()) check(std::move(answer).error(), "query");
  return *std::move(answer);
}

// The query as it was: every row read, then the walk in memory.
static feature::graph::CodeGraph whole_graph_query(sql::Database& database, std::string_view target,
                                                   std::optional<std::uint32_t> depth) {
  return test_support::whole_graph_answer(*feature::graph::load_full_graph(database), target, depth);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const auto files = bench::corpus_files(root);
  std::size_t bytes = 0;
  for (const auto& f : files) {
    const auto size = fs::file_size(f);
    if (size > 0 && size <= feature::graph::scan::kMaxParsedFileSize) bytes += size;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  feature::graph::ParsePool pool(infra::exec::usable_cores());

  // CPU seconds beside the wall times: on a shared machine the wall time follows the load,
  // the CPU a pass costs much less so.
  const double cpu0 = process_cpu_seconds();
  const double bare = bench::best_seconds(2, [&] {
    auto parsed = pool.run_all(files.size(), [&](std::size_t i) {
      thread_local bench::BareParser parser;
      const std::string text = bench::read_all(files[i]);
      if (!text.empty() && text.size() <= feature::graph::scan::kMaxParsedFileSize) parser.parse(bench::ext_of(files[i]), text);
    });
    if (!parsed.ok()) std::fprintf(stderr, "bare parse failed: %s\n", parsed.error().message().c_str());
  });
  const double bare_cpu = (process_cpu_seconds() - cpu0) / 2;
  feature::graph::CodeGraph graph;
  double dropping_cpu = 0;
  // The previous run's graph is freed before the clock starts: dropping it is no part of a scan.
  const double scan = bench::best_seconds(2, [&] { graph = *feature::graph::scan::scan_workspace_graph(root, pool); }, [&] {
    const double before = process_cpu_seconds();
    graph = {};
    dropping_cpu += process_cpu_seconds() - before;
  });
  const double scan_cpu = (process_cpu_seconds() - cpu0 - 2 * bare_cpu - dropping_cpu) / 2;
  std::printf("corpus: %zu files, %.1f MB parsed, %zu threads\n", files.size(), mb, pool.size());
  std::printf("bare runtime (read, parse, drop): %7.2f MB/s   cpu %.2f s\n", mb / bare, bare_cpu);
  std::printf("scan_workspace_graph:             %7.2f MB/s   cpu %.2f s   ratio %.2f (target >= 0.7), by cpu %.2f\n",
              mb / scan, scan_cpu, bare / scan, bare_cpu / scan_cpu);
  std::printf("SCAN_SECONDS=%.4f\nSCAN_MB=%.4f\n", scan, mb);

  const fs::path db = fs::temp_directory_path() / ("graph-bench-" + std::to_string(::getpid()));
  fs::create_directories(db);
  // Bare insert and store by turns, each into a new database, best of two (wall and CPU
  // apart); each then once more over the graph it wrote, as a second build replaces the first.
  // The store is timed on a database as before too, without the covering index.
  Best bare_insert, store, bare_replace, replace, store_before;
  std::shared_ptr<sql::Database> database, before;
  for (int run = 0; run < 2; ++run) {
    BareInsert bare_db(db / "bare.db");
    bare_insert.time([&] { bare_db.insert(graph); });
    bare_replace.time([&] { bare_db.insert(graph); });
    database.reset();
    database = fresh_database(db / "data.db");
    store.time([&] { check(feature::graph::upsert_graph(*database, graph), "store"); });
    replace.time([&] { check(feature::graph::upsert_graph(*database, graph), "store"); });
    before.reset();
    before = database_as_before(db / "before.db");
    store_before.time([&] { check(feature::graph::upsert_graph(*before, graph), "store"); });
  }
  std::printf("store %zu nodes, %zu edges: bare insert %.2f s (cpu %.2f), store %.2f s (cpu %.2f)   ratio %.2f, "
              "by cpu %.2f (target <= 1.3)\n",
              graph.nodes.size(), graph.edges.size(), bare_insert.wall, bare_insert.cpu, store.wall, store.cpu,
              store.wall / bare_insert.wall, store.cpu / bare_insert.cpu);
  std::printf("  over the graph stored before: bare %.2f s (cpu %.2f), store %.2f s (cpu %.2f)   ratio %.2f, "
              "by cpu %.2f; to the bare insert %.2f\n",
              bare_replace.wall, bare_replace.cpu, replace.wall, replace.cpu, replace.wall / bare_replace.wall,
              replace.cpu / bare_replace.cpu, replace.wall / bare_insert.wall);
  std::printf("  without the covering index (as before): store %.2f s (cpu %.2f); with it %.2f times that\n",
              store_before.wall, store_before.cpu, store.wall / store_before.wall);
  std::printf("graph.build: scan %.2f s + store %.2f s = %.2f s against scan + bare insert %.2f s   ratio %.2f "
              "(target <= 1.5); as before %.2f s\n",
              scan, store.wall, scan + store.wall, scan + bare_insert.wall,
              (scan + store.wall) / (scan + bare_insert.wall), scan + store_before.wall);

  // The peers of the queries: a read of every row, and the query as it was, that read and
  // then a walk in memory.
  std::size_t rows = 0;
  const double load = bench::best_seconds(3, [&] {
    auto stored = *feature::graph::load_full_graph(*database);
    rows = stored.nodes.size() + stored.edges.size();
  });
  std::printf("load_full_graph (every row, %zu): %.1f ms\n", rows, load * 1e3);
  struct Query {
    std::string target;
    std::optional<std::uint32_t> depth;
    const char* goal;
  };
  map_readers(*before);
  for (const Query& q : {Query{"file00000.rs", 1, ""}, Query{"file00000.rs", 2, "   (target < 25 ms)"},
                         Query{"file00000.rs", 3, ""}, Query{"", std::nullopt, "   (target <= 1)"}}) {
    feature::graph::CodeGraph answer;
    feature::graph::CodeGraph before_answer;
    feature::graph::CodeGraph walked;
    Best now, mapped, first, first_mapped, was;
    for (int run = 0; run < 5; ++run) {
      now.time([&] { answer = query(*database, q.target, q.depth); });
      mapped.time([&] { before_answer = query(*before, q.target, q.depth); });
    }
    // The first query after a write, its readers' pages dropped (the file in the system's cache).
    for (int run = 0; run < 3; ++run) {
      touch(*database);
      first.time([&] { answer = query(*database, q.target, q.depth); });
      touch(*before);
      first_mapped.time([&] { before_answer = query(*before, q.target, q.depth); });
    }
    for (int run = 0; run < 2; ++run) was.time([&] { walked = whole_graph_query(*database, q.target, q.depth); });
    const bool same = answer == walked && before_answer == walked;
    std::printf("graph.query_subgraph \"%s\" depth %s: %8.1f ms (cpu %.1f), %zu nodes, %zu edges; as it was "
                "%7.1f ms (cpu %.1f), ratio %.3f%s%s\n",
                q.target.c_str(), q.depth ? std::to_string(*q.depth).c_str() : "default", now.wall * 1e3,
                now.cpu * 1e3, answer.nodes.size(), answer.edges.size(), was.wall * 1e3, was.cpu * 1e3,
                now.wall / was.wall, q.goal, same ? "" : "   ANSWERS DIFFER");
    std::printf("  readers mapping the file, no covering index (as before): %.1f ms (cpu %.1f), ratio %.3f; "
                "first after a write %.1f ms, as before %.1f ms\n",
                mapped.wall * 1e3, mapped.cpu * 1e3, now.wall / mapped.wall, first.wall * 1e3,
                first_mapped.wall * 1e3);
    answer = {};
    before_answer = {};
    walked = {};
    const auto [heap, sqlite] = peak_megabytes([&] { answer = query(*database, q.target, q.depth); });
    answer = {};
    const auto [heap_before, sqlite_before] =
        peak_megabytes([&] { walked = whole_graph_query(*database, q.target, q.depth); });
    std::printf("  peak memory: heap %.1f MB + SQLite %.1f MB; as it was heap %.1f MB + SQLite %.1f MB\n", heap,
                sqlite, heap_before, sqlite_before);
  }
  before.reset();
  database.reset();
  fs::remove_all(db);
  return 0;
}
