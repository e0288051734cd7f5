#include "infra/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "infra/fs/unique_fd.h"
#include "support/no_memory.h"

namespace infra::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A pipe whose reading end a test drains on a thread of its own, when it chooses to.
class PipeReader {
 public:
  PipeReader() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fs::UniqueFd(fds[0]);
    write_ = fs::UniqueFd(fds[1]);
  }
  ~PipeReader() {
    write_.reset();
    if (reader_.joinable()) reader_.join();
  }

  int write_end() const { return write_.get(); }

  // Fills the pipe, so that the next write waits for a reader. What it wrote is not a line.
  void fill() {
    const std::string chunk(4096, 'f');  // up to the pipe's atomic size: written whole or not at all
    const int flags = ::fcntl(write_.get(), F_GETFL);
    ASSERT_EQ(::fcntl(write_.get(), F_SETFL, flags | O_NONBLOCK), 0);
    while (::write(write_.get(), chunk.data(), chunk.size()) > 0) ++filler_chunks_;
    ASSERT_EQ(::fcntl(write_.get(), F_SETFL, flags), 0);
  }

  void start_reading() {
    reader_ = std::thread([this] {
      char buf[65536];
      for (ssize_t n; (n = ::read(read_.get(), buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mutex_);
        text_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }

  // Every line read so far, without its line feed.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    const std::size_t filler = filler_chunks_ * 4096;
    if (text_.size() < filler) return out;
    for (std::size_t start = filler, end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text_.substr(start, end - start));
    }
    return out;
  }

  // Closes the writing end and waits for everything written before.
  std::vector<std::string> all_lines() {
    write_.reset();
    if (reader_.joinable()) reader_.join();
    return lines();
  }

 private:
  fs::UniqueFd read_;
  fs::UniqueFd write_;
  std::thread reader_;
  std::size_t filler_chunks_ = 0;
  std::mutex mutex_;
  std::string text_;
};

// The text after "<time> <level> <name>: ".
std::string text_of(const std::string& line) {
  auto colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Every line has `shape`, whose two groups are a thread's number (below `threads`) and its
// line's number; each thread's lines come out from its first on, none missing between.
void expect_threads_in_order(const std::vector<std::string>& lines, const RE2& shape, int threads) {
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    int t = 0, i = 0;
    ASSERT_TRUE(RE2::FullMatch(line, shape, &t, &i) && t < threads) << line;
    EXPECT_EQ(i, next[t]++) << line;
  }
}

TEST(LogTest, FieldsThatCouldForgeALineAreQuoted) {
  EXPECT_EQ(format_event("sidecar listening", {{"port", 4711}}), "sidecar listening port=4711");
  EXPECT_EQ(format_event("m", {{"path", "/tmp/a b"}}), "m path=\"/tmp/a b\"");
  EXPECT_EQ(format_event("m", {{"method", "x\nINFO fake"}}), "m method=\"x\\nINFO fake\"");
  EXPECT_EQ(format_event("m", {{"v", "a\"b"}, {"w", ""}}), "m v=\"a\\\"b\" w=\"\"");
  EXPECT_EQ(format_event("m", {{"v", "k=v"}}), "m v=\"k=v\"");
  EXPECT_EQ(format_event("m", {{"v", std::string_view("\x01", 1)}}), "m v=\"\\u0001\"");
  EXPECT_EQ(format_event("m", {{"v", "caf\xff"}}), "m v=\"caf\xef\xbf\xbd\"");
}

TEST(LogTest, FilterIsValidOnlyWhenEveryPartParses) {
  struct Case {
    std::string_view filter;
    bool valid;
  };
  const Case cases[] = {
      {"info", true}, {"DEBUG", true}, {"warn", true}, {"corvane_sidecar=info", true},
      {"info,corvane_sidecar=debug", true}, {"off", true}, {"", false}, {"loud", false},
      {"info,x=loud", false}, {"a=b=info", false}, {"=", false}, {",", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_filter(c.filter), c.valid) << c.filter;
}

// Events of other threads while the process's logger shuts down: each is written whole or
// ignored, never torn or lost from the middle of a thread's run, and later ones go to the
// fallback, which is quiet below warn.
TEST(LogTest, EventsRacingShutdownAreWrittenWholeOrIgnored) {
  PipeReader pipe;
  pipe.start_reading();
  std::fflush(stdout);
  const fs::UniqueFd saved_stdout(::dup(STDOUT_FILENO));
  ASSERT_TRUE(saved_stdout.valid());
  ASSERT_EQ(::dup2(pipe.write_end(), STDOUT_FILENO), STDOUT_FILENO);
  const char* level = std::getenv("SPDLOG_LEVEL");
  const std::optional<std::string> saved_level = level ? std::optional<std::string>(level) : std::nullopt;
  ::unsetenv("SPDLOG_LEVEL");

  init();
  const bool debug_before = enabled(Level::debug);
  // Fewer lines than the queue holds, so that none is dropped for want of room.
  constexpr int kThreads = 4;
  constexpr int kMaxLines = 3000;
  std::atomic<int> started = 0;
  std::atomic<bool> stop = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &started, &stop] {
      ++started;
      for (int i = 0; i < kMaxLines && !stop; ++i) debug("racing", {{"t", t}, {"i", i}});
    });
  }
  while (started < kThreads) std::this_thread::yield();
  shutdown();
  const bool debug_after = enabled(Level::debug);
  stop = true;
  for (auto& th : threads) th.join();

  ASSERT_EQ(::dup2(saved_stdout.get(), STDOUT_FILENO), STDOUT_FILENO);
  if (saved_level) ::setenv("SPDLOG_LEVEL", saved_level->c_str(), 1);
  EXPECT_TRUE(debug_before);
  EXPECT_FALSE(debug_after);
  const auto lines = pipe.all_lines();
  // The writer keeps every line it took, so a thread's lines come out from its first on.
  expect_threads_in_order(
      lines, RE2(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z debug corvane_sidecar: racing t=(\d) i=(\d+))"),
      kThreads);
}

TEST(LineWriterTest, LinesOfEveryThreadComeOutWholeAndInTheirOrder) {
  PipeReader pipe;
  pipe.start_reading();
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  {
    LineWriter writer(pipe.write_end(), "corvane_sidecar", kThreads * kLines);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kLines; ++i) {
          std::string text = "incoming RPC request method=ping t=" + std::to_string(t) + " i=" + std::to_string(i);
          writer.push(LineWriter::Clock::now(), "debug", text);
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  const auto lines = pipe.all_lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  expect_threads_in_order(lines,
                          RE2(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z debug corvane_sidecar: )"
                              R"(incoming RPC request method=ping t=(\d) i=(\d+))"),
                          kThreads);
}

TEST(LineWriterTest, TimeStampsAreUtcToTheMicrosecondAcrossSeconds) {
  struct Case {
    LineWriter::Clock::time_point time;
    std::string_view level;
    std::string_view line;
  };
  constexpr auto may1 = sys_days{2024y / May / 1};
  const Case cases[] = {
      {sys_days{1970y / January / 1}, "info", "1970-01-01T00:00:00.000000Z info n: a"},
      {may1 + 12h + 123456us, "debug", "2024-05-01T12:00:00.123456Z debug n: a"},
      {may1 + 12h + 999999us, "info", "2024-05-01T12:00:00.999999Z info n: a"},
      {may1 + 12h + 1s + 7us, "warning", "2024-05-01T12:00:01.000007Z warning n: a"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 500ms, "info", "2024-02-29T23:59:59.500000Z info n: a"},
      {sys_days{2024y / March / 1}, "info", "2024-03-01T00:00:00.000000Z info n: a"},
      // A clock set back: the earlier second is formatted again, not kept from before.
      {may1 + 12h + 1s + 8us, "info", "2024-05-01T12:00:01.000008Z info n: a"},
      {may1 + 11h + 59min + 59s + 1ns, "info", "2024-05-01T11:59:59.000000Z info n: a"},
  };
  PipeReader pipe;
  pipe.start_reading();
  {
    LineWriter writer(pipe.write_end(), "n", 64);
    for (const auto& c : cases) writer.push(c.time, c.level, "a");
  }
  const auto lines = pipe.all_lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line);
}

TEST(LineWriterTest, AnUnreadOutputDropsLinesCountsThemAndReportsThemOnceCaughtUp) {
  PipeReader pipe;
  pipe.fill();
  LineWriter writer(pipe.write_end(), "corvane_sidecar", 32);
  // Far more than the queue holds, with the writer stuck on a full pipe: none may wait.
  constexpr int kLines = 5000;
  const std::string padding(100, 'x');
  for (int i = 0; i < kLines; ++i) writer.push(LineWriter::Clock::now(), "debug", "n=" + std::to_string(i) + " " + padding);

  pipe.start_reading();
  const RE2 report("log lines dropped while output was not read count=(\\d+)");
  auto deadline = steady_clock::now() + 10s;
  std::vector<std::string> lines;
  while ((lines = pipe.lines()).empty() || !RE2::PartialMatch(lines.back(), report)) {
    ASSERT_LT(steady_clock::now(), deadline) << "no report of the dropped lines";
    std::this_thread::sleep_for(5ms);
  }
  writer.push(LineWriter::Clock::now(), "info", "after");
  writer.close();
  lines = pipe.all_lines();

  // The lines that found room, whole and in their order, then one report, then the next line.
  ASSERT_GE(lines.size(), 3u);
  int dropped = 0;
  ASSERT_TRUE(RE2::PartialMatch(lines[lines.size() - 2], report, &dropped)) << lines[lines.size() - 2];
  EXPECT_THAT(lines[lines.size() - 2], testing::HasSubstr(" warning corvane_sidecar: "));
  EXPECT_EQ(text_of(lines.back()), "after");
  const int written = static_cast<int>(lines.size()) - 2;
  EXPECT_GT(written, 0);
  EXPECT_EQ(written + dropped, kLines);
  const RE2 pushed("n=(\\d+) " + padding);
  int previous = -1;
  for (int i = 0; i < written; ++i) {
    int n = 0;
    ASSERT_TRUE(RE2::FullMatch(text_of(lines[i]), pushed, &n)) << lines[i];
    EXPECT_GT(n, previous);
    previous = n;
  }
}

// In a child of its own: a line that the writer finds no memory to format in is dropped and
// counted, and the writer and the process go on (once the writer thread ended the process).
void write_a_line_past_the_memory_left() {
  constexpr std::size_t kMiB = 1 << 20;
  PipeReader pipe;
  pipe.start_reading();
  const std::string large(64 * kMiB, 'x');
  LineWriter writer(pipe.write_end(), "n", 8);
  // Room for the line's copy in the queue, none for the batch formatted from it.
  test_support::cap_address_space(80 * kMiB);
  writer.push(LineWriter::Clock::now(), "info", large);
  const RE2 report("log lines dropped while output was not read count=1");
  const auto deadline = steady_clock::now() + 30s;
  std::vector<std::string> lines;
  while ((lines = pipe.lines()).empty() || !RE2::PartialMatch(lines.back(), report)) {
    if (steady_clock::now() > deadline) std::_Exit(4);
    std::this_thread::sleep_for(5ms);
  }
  writer.push(LineWriter::Clock::now(), "info", "after");
  writer.close();
  lines = pipe.all_lines();
  std::_Exit(lines.size() == 2 && text_of(lines.back()) == "after" ? 0 : 5);
}

TEST(LineWriterDeathTest, ALineThatFindsNoMemoryIsDroppedAndCounted) {
  CORVANE_SKIP_WITHOUT_ADDRESS_CAP();
  EXPECT_EXIT(write_a_line_past_the_memory_left(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace infra::log
