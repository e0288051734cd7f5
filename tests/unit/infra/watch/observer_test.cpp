#include "infra/watch/observer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <functional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "infra/codec/record.h"
#include "support/temp_dir.h"

namespace infra::watch {

// Failures show the events, not their bytes.
void PrintTo(const FileEvent& event, std::ostream* out) {
  *out << "{" << event.path << ", " << event.kind << (event.lost ? ", lost" : "") << "}";
}

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// Polls until `done` holds for everything collected so far, or the deadline passes.
std::vector<FileEvent> collect_until(SourceObserver& observer,
                                     const std::function<bool(const std::vector<FileEvent>&)>& done,
                                     std::chrono::milliseconds deadline = 10s) {
  std::vector<FileEvent> all;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    for (auto& e : observer.poll_events()) all.push_back(std::move(e));
    if (done(all)) break;
    std::this_thread::sleep_for(20ms);
  }
  return all;
}

bool has_path(const std::vector<FileEvent>& events, const std::filesystem::path& path) {
  return std::any_of(events.begin(), events.end(),
                     [&](const FileEvent& e) { return e.path == path.string(); });
}

std::function<bool(const std::vector<FileEvent>&)> has(const std::filesystem::path& path) {
  return [path](const std::vector<FileEvent>& events) { return has_path(events, path); };
}

std::size_t count_path(const std::vector<FileEvent>& events, const std::filesystem::path& path) {
  return std::count_if(events.begin(), events.end(),
                       [&](const FileEvent& e) { return e.path == path.string(); });
}

TEST(SourceObserverTest, MarkdownPatternReportsOnlyMarkdownFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "notes");
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("k", dir.path(), {"*.md"}).ok());

  // Changed first, the text file would be due no later than the Markdown file.
  auto text = dir.write("notes/plain.txt", "x");
  auto md = dir.write("notes/task.md", "# t");
  auto events = collect_until(observer, has(md));
  EXPECT_TRUE(has_path(events, md));
  EXPECT_FALSE(has_path(events, text));
}

TEST(SourceObserverTest, MarkdownEventCarriesFullPathAndKind) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "a" / "b");
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("k", dir.path(), {"*.md"}).ok());
  auto md = dir.write("a/b/task.md", "# t");
  auto events = collect_until(observer, has(md));
  ASSERT_EQ(count_path(events, md), 1u);
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, "change");
    EXPECT_EQ(e.path, md.string());
  }
}

TEST(SourceObserverTest, NoPatternsReportsEveryChangedPath) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", dir.path(), {}).ok());
  auto a = dir.write("sub/a.bin", "1");
  auto b = dir.write("b.txt", "2");
  std::filesystem::remove(dir.path() / "sub" / "a.bin");
  auto events = collect_until(observer, [&](auto& ev) { return has_path(ev, a) && has_path(ev, b); });
  EXPECT_TRUE(has_path(events, a));
  EXPECT_TRUE(has_path(events, b));
}

TEST(SourceObserverTest, InvalidUtf8InANameIsReplaced) {
  TempDir dir;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", dir.path(), {"*.md"}).ok());
  dir.write("bad\xff.md", "x");
  auto expected = dir.path() / "bad\xef\xbf\xbd.md";
  EXPECT_TRUE(has_path(collect_until(observer, has(expected)), expected));
}

TEST(SourceObserverTest, SeveralWritesWithinTheDebounceGiveOneEventAfterQuiet) {
  TempDir dir;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", dir.path(), {}).ok());
  std::filesystem::path file;
  // A write's own open, write and close are events too: the widest quiet the observer can
  // see lies within one span from the end of a write to the end of the next (or within the
  // first write).
  auto last_write = std::chrono::steady_clock::now();
  auto widest_gap = 0ms;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(60ms);
    auto before = std::chrono::steady_clock::now();
    file = dir.write("saved.txt", "edit\n");
    auto after = std::chrono::steady_clock::now();
    widest_gap = std::max(widest_gap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          after - (i > 0 ? last_write : before)));
    last_write = after;
  }
  // A machine too loaded to write within the quiet time makes separate events rightly.
  if (widest_gap >= SourceObserver::kDebounce - 50ms) {
    GTEST_SKIP() << "writes were " << widest_gap.count() << " ms apart";
  }
  std::vector<FileEvent> events;
  auto arrived = std::chrono::steady_clock::now();
  events = collect_until(observer, [&](auto& ev) {
    arrived = std::chrono::steady_clock::now();
    return has_path(ev, file);
  });
  ASSERT_TRUE(has_path(events, file));
  EXPECT_GE(arrived - last_write, SourceObserver::kDebounce - 20ms);
  // Nothing more comes for it once it has been reported: a later change of it would be due
  // no later than one changed after it.
  auto marker = dir.write("marker.txt", "m");
  auto later = collect_until(observer, has(marker));
  ASSERT_TRUE(has_path(later, marker));
  EXPECT_EQ(count_path(events, file) + count_path(later, file), 1u);
}

TEST(SourceObserverTest, FoldersCreatedLaterAreWatchedWithWhatWasAlreadyInThem) {
  TempDir dir;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", dir.path(), {"*.md"}).ok());
  // Written at once: the file may exist before the new folder's watch does.
  auto early = dir.write("new/deep/early.md", "x");
  auto events = collect_until(observer, has(early));
  ASSERT_TRUE(has_path(events, early));
  // Reported, so its folder is watched: a folder made in it now is found by its own event.
  auto late = dir.write("new/deep/er/late.md", "y");
  EXPECT_TRUE(has_path(collect_until(observer, has(late)), late));
}

TEST(SourceObserverTest, FolderMovedOutOfTheTreeIsNoLongerReported) {
  TempDir dir;
  TempDir outside;
  std::filesystem::create_directories(dir.path() / "moving");
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", dir.path(), {"*.md"}).ok());
  // The watcher reads the move before the write, however late it gets to either.
  std::filesystem::rename(dir.path() / "moving", outside.path() / "moved");
  outside.write("moved/x.md", "x");
  auto marker = dir.write("marker.md", "m");
  auto events = collect_until(observer, has(marker));
  EXPECT_TRUE(has_path(events, marker));
  EXPECT_FALSE(has_path(events, dir.path() / "moving" / "x.md"));
}

TEST(SourceObserverTest, AWatchedFileReportsItsOwnChanges) {
  TempDir dir;
  auto file = dir.write(".git", "gitdir: /elsewhere\n");
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", file, {}).ok());
  dir.write(".git", "more\n");
  EXPECT_TRUE(has_path(collect_until(observer, has(file)), file));
}

TEST(SourceObserverTest, DuplicateIdFailsAndKeepsTheFirstWatch) {
  TempDir first;
  TempDir second;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("dup", first.path(), {}).ok());
  auto again = observer.watch("dup", second.path(), {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), AppError::observer("watch 'dup' already exists"));
  EXPECT_EQ(again.error().code(), 1002);

  auto watches = observer.list_watches();
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].path, first.path().string());
  auto file = first.write("still.txt", "x");
  EXPECT_TRUE(has_path(collect_until(observer, has(file)), file));
}

TEST(SourceObserverTest, UnwatchOfUnknownIdFails) {
  SourceObserver observer;
  auto status = observer.unwatch("nope");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::observer("watch 'nope' not found"));
}

TEST(SourceObserverTest, UnwatchStopsReportingButKeepsQueuedEvents) {
  TempDir dir;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("w", dir.path(), {}).ok());
  auto before = dir.write("before.txt", "x");
  ASSERT_TRUE(observer.wait_for_events(1, 10s));
  ASSERT_TRUE(observer.unwatch("w").ok());
  dir.write("after.txt", "y");
  EXPECT_TRUE(observer.list_watches().empty());

  EXPECT_EQ(observer.poll_events(), (std::vector<FileEvent>{{before.string(), "change"}}));
  // Silence is what is tested: a watch still running would report the file one debounce on.
  EXPECT_FALSE(observer.wait_for_events(1, SourceObserver::kDebounce + 200ms));
}

TEST(SourceObserverTest, QueueHoldsBothWatchesOldestFirstAndPollEmptiesIt) {
  TempDir one;
  TempDir two;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("one", one.path(), {}).ok());
  ASSERT_TRUE(observer.watch("two", two.path(), {}).ok());
  auto first = one.write("first.txt", "1");
  ASSERT_TRUE(observer.wait_for_events(1, 10s));
  auto second = two.write("second.txt", "2");
  ASSERT_TRUE(observer.wait_for_events(2, 10s));
  EXPECT_EQ(observer.poll_events(),
            (std::vector<FileEvent>{{first.string(), "change"}, {second.string(), "change"}}));
  EXPECT_TRUE(observer.poll_events().empty());
}

TEST(SourceObserverTest, MissingPathFailsAndRegistersNothing) {
  TempDir dir;
  SourceObserver observer;
  auto status = observer.watch("w", dir.path() / "absent", {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::Observer);
  EXPECT_NE(status.error().message().find("absent"), std::string::npos);
  EXPECT_TRUE(observer.list_watches().empty());
  // The id is still free.
  EXPECT_TRUE(observer.watch("w", dir.path(), {}).ok());
}

TEST(SourceObserverTest, ReplaceRegistersAFreshIdAndSwapsAnExistingOne) {
  TempDir first;
  TempDir second;
  SourceObserver observer;
  ASSERT_TRUE(observer.replace("k", first.path(), {"*.md"}).ok());
  ASSERT_TRUE(observer.replace("k", second.path(), {}).ok());
  auto watches = observer.list_watches();
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].path, second.path().string());
  EXPECT_TRUE(watches[0].patterns.empty());

  auto old_file = first.write("old.md", "x");
  auto new_file = second.write("new.txt", "y");
  auto events = collect_until(observer, has(new_file));
  EXPECT_TRUE(has_path(events, new_file));
  EXPECT_FALSE(has_path(events, old_file));

  // A failed registration leaves no watch under the id.
  auto failed = observer.replace("k", second.path() / "absent", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Observer);
  EXPECT_TRUE(observer.list_watches().empty());
}

// A temporary folder in memory where the system has a memory file system (else beside the
// others): on a busy disk thousands of folders take seconds to make and remove, which tells
// nothing of the code under test.
class MemoryDir {
 public:
  MemoryDir() {
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec);
    std::string pattern =
        ((shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) / "corvane-test-XXXXXX").string();
    if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~MemoryDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(SourceObserverTest, PollsDoNotWaitForTheWalkOfANewWatch) {
  MemoryDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Enough folders that the walk of a new watch takes a while.
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 100; ++j) {
      std::filesystem::create_directories(dir.path() / ("d" + std::to_string(i)) /
                                          ("e" + std::to_string(j)));
    }
  }
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("small", dir.path() / "d0", {}).ok());
  for (const char* how : {"watch", "replace"}) {
    SCOPED_TRACE(how);
    std::atomic<bool> walking{true};
    std::chrono::steady_clock::duration walk{};
    std::thread walker([&] {
      auto begun = std::chrono::steady_clock::now();
      Status status = std::string_view(how) == "watch" ? observer.watch("big", dir.path(), {})
                                                       : observer.replace("small", dir.path(), {});
      walk = std::chrono::steady_clock::now() - begun;
      EXPECT_TRUE(status.ok());
      walking = false;
    });
    std::chrono::steady_clock::duration slowest{};
    for (int n = 0; walking; ++n) {
      auto begun = std::chrono::steady_clock::now();
      if (n % 2 == 0) {
        (void)observer.poll_events();
      } else {
        (void)observer.poll_with_watches();
      }
      slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
      std::this_thread::sleep_for(1ms);
    }
    walker.join();
    if (walk < 40ms) GTEST_SKIP() << "the walk took too little time to show a wait";
    EXPECT_LT(slowest, walk / 2) << "a poll waited "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
                                 << " ms of a walk of "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(walk).count()
                                 << " ms";
  }
  EXPECT_EQ(observer.list_watches().size(), 2u);
}

TEST(SourceObserverTest, ListWatchesGivesIdPathAndPatterns) {
  TempDir dir;
  SourceObserver observer;
  ASSERT_TRUE(observer.watch("k", dir.path(), {"*.md", "*.txt"}).ok());
  auto watches = observer.list_watches();
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].id, "k");
  EXPECT_EQ(watches[0].path, dir.path().string());
  EXPECT_EQ(watches[0].patterns, (std::vector<std::string>{"*.md", "*.txt"}));
}

TEST(FileEventTest, WrittenWithSortedKeys) {
  std::vector<FileEvent> events{{"/w/a.md", "change"}};
  EXPECT_EQ(codec::encode_json(events).dump(), R"([{"kind":"change","path":"/w/a.md"}])");
}

TEST(EventQueueTest, PastItsBoundAWatchsEventsGiveWayToOneLossReportOfItsPath) {
  EventQueue queue;
  std::vector<FileEvent> flood;
  for (std::size_t i = 0; i < EventQueue::kMaxEvents + 5; ++i) flood.push_back({"/w/f" + std::to_string(i), "change"});
  queue.append(std::move(flood), "/w");
  queue.append({{"/v/a", "change"}}, "/v");
  queue.append({{"/w/again", "change"}}, "/w");
  // A loss the watcher saw itself, with nothing kept.
  queue.append({}, "/u", /*lost=*/true);
  std::vector<FileEvent> drained = queue.drain();
  ASSERT_EQ(drained.size(), EventQueue::kMaxEvents + 3);
  EXPECT_EQ(drained.front(), (FileEvent{"/w/f0", "change"}));
  EXPECT_EQ(drained[EventQueue::kMaxEvents - 1].path, "/w/f" + std::to_string(EventQueue::kMaxEvents - 1));
  const std::vector<FileEvent> reports(drained.end() - 3, drained.end());
  EXPECT_EQ(reports, (std::vector<FileEvent>{{"/w", "change", true}, {"/v", "change", true}, {"/u", "change", true}}));
  EXPECT_EQ(codec::encode_json(reports[0]).dump(), R"({"kind":"change","path":"/w"})");
  // Drained, the queue takes events again.
  queue.append({{"/w/later", "change"}}, "/w");
  EXPECT_EQ(queue.drain(), (std::vector<FileEvent>{{"/w/later", "change"}}));
}

TEST(EventQueueTest, WaitForReturnsOnceThatManyAreQueuedLossReportsIncluded) {
  EventQueue queue;
  EXPECT_FALSE(queue.wait_for(1, 10ms));
  std::thread appender([&] {
    queue.append({{"/w/a", "change"}}, "/w");
    queue.append({}, "/v", /*lost=*/true);
  });
  EXPECT_TRUE(queue.wait_for(2, 10s));
  appender.join();
  EXPECT_EQ(queue.drain().size(), 2u);
  EXPECT_FALSE(queue.wait_for(1, 0ms));
}

TEST(EventQueueTest, TheBytesOfThePathsAreBoundedToo) {
  EventQueue queue;
  const std::string long_path = "/w/" + std::string(EventQueue::kMaxBytes / 2, 'x');
  queue.append({{long_path, "change"}, {long_path, "change"}, {"/w/short", "change"}}, "/w");
  std::vector<FileEvent> drained = queue.drain();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].path, long_path);
  EXPECT_EQ(drained[1], (FileEvent{"/w", "change", true}));
}

// Runs `body` in a child process inside a user namespace whose inotify watch limit is
// `limit`; returns the child's exit code, or -1 when namespaces are not available.
int run_with_watch_limit(int limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) != 0) _exit(100);
    auto put = [](const char* file, const std::string& text) {
      std::ofstream(file) << text;
    };
    put("/proc/self/setgroups", "deny");
    put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    std::ofstream limit_file("/proc/sys/user/max_inotify_watches");
    if (!(limit_file << limit << std::flush)) _exit(100);
    limit_file.close();
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

TEST(SourceObserverTest, WatchLimitIsAnObserverErrorNotACrash) {
  TempDir dir;
  for (int i = 0; i < 8; ++i) {
    std::filesystem::create_directories(dir.path() / ("d" + std::to_string(i)));
  }
  int code = run_with_watch_limit(4, [&] {
    SourceObserver observer;
    auto status = observer.watch("w", dir.path(), {});
    if (status.ok()) return 1;
    if (status.error().kind() != ErrorKind::Observer) return 2;
    if (status.error().message().find("limit of file watches") == std::string::npos) return 3;
    if (!observer.list_watches().empty()) return 4;
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "user namespaces are not available";
  EXPECT_EQ(code, 0);
}

TEST(SourceObserverTest, WatchLimitReachedByNewFoldersKeepsTheWatchGoing) {
  TempDir dir;
  int code = run_with_watch_limit(2, [&] {
    SourceObserver observer;
    if (!observer.watch("w", dir.path(), {"*.md"}).ok()) return 1;
    for (int i = 0; i < 4; ++i) dir.write("n" + std::to_string(i) + "/x.txt", "x");
    auto marker = dir.write("marker.md", "m");
    auto events = collect_until(observer, has(marker));
    return has_path(events, marker) ? 0 : 2;
  });
  if (code == -1) GTEST_SKIP() << "user namespaces are not available";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace infra::watch
