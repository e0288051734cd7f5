#include "feature/llm/pull.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "feature/app_context.h"
#include "infra/exec/elastic_pool.h"
#include "infra/mutex.h"
#include "support/app_context.h"
#include "support/fake_supervisor.h"

namespace feature::llm {
namespace {

TEST(StripAnsiTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Without an "m" after the escape, only the escape character itself goes and "[K" stays. The
  // bell and delete literals are split because a hex escape would otherwise take the following "b"
  // or "c" as one more digit.
  const Case cases[] = {
      {"\x1b[32mpulling\x1b[0m 10%", "pulling 10%"},
      {"  \x1b[1;34mdone\x1b[0m \t", "done"},
      {"\x1b[?25lpulling manifest", "anifest"},  // a non-colour escape swallows up to an "m"
      {"no m here \x1b[K", "no m here [K"},
      {"a\x07" "b\x7f" "c", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(LastProgressLineTest, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> line;
  };
  // Carriage returns and newlines both end a line, and lines left empty after cleaning are passed
  // over. In the third row only colour codes remain, so there is no line at all.
  const Case cases[] = {
      {"pulling 10%\rpulling 20%\r", "pulling 20%"},
      {"pulling 10%\r\n\r\n", "pulling 10%"},
      {"\x1b[0m\r\x1b[32m\x1b[0m\n", std::nullopt},
      {"\x1b[2K\r", "[2K"},
      {"a\nb\r\x1b[33mc\x1b[0m", "c"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(last_progress_line(c.in), c.line) << c.in;
}

TEST(PullStatusStoreTest, BeginRefusesOnlyAnActivePullOfTheSameModel) {
  PullStatusStore store;
  EXPECT_TRUE(store.begin("a"));
  EXPECT_EQ(store.status_of("a"), (PullStatus{"a", "Pulling a\u2026", std::nullopt, true, false}));
  EXPECT_FALSE(store.begin("a"));
  EXPECT_TRUE(store.begin("b"));
  // Beginning "b" replaced the record of "a" although that pull was still active.
  EXPECT_EQ(store.status_of("a"), std::nullopt) << "one record for all pulls";
  store.update(PullStatus{"b", "Model pull complete", std::nullopt, false, true});
  // The same model may begin again because the update above marked its pull as no longer active.
  EXPECT_TRUE(store.begin("b"));
}

// A context whose pulls start through `supervisor`, waiting for a start as long as it takes.
std::shared_ptr<AppContext> pull_context(std::shared_ptr<const infra::process::ProcessSupervisor> supervisor) {
  test_support::AppOptions options{.supervisor = std::move(supervisor)};
  options.settings.limits.pull_start = std::chrono::hours(1);
  return test_support::make_app_context(std::move(options));
}

// The status both request tests end with. A failed start leaves the error text in place and both
// flags false, which sets it apart from an active pull and from a completed one.
const PullStatus kNoChild{"m", "Pull failed: no child in a fake", "ollama pull failed to start: no child in a fake",
                          false, false};

// The answer comes once the status tells how the start went, so a poll right after it sees that.
TEST(RequestPullTest, AnswersOnceTheProgramsStartIsInTheStatus) {
  auto supervisor = std::make_shared<test_support::FakeSupervisor>(infra::AppError::internal("unused"));
  std::shared_ptr<AppContext> context = pull_context(supervisor);
  // The name is trimmed before use: " m " is answered, recorded and passed to the program as "m".
  ASSERT_EQ(request_pull(" m ", *context, infra::never_stops()).value(), "m");
  EXPECT_EQ(context->pull_status().status_of("m"), kNoChild);
  EXPECT_EQ(supervisor->runs(), (std::vector<std::vector<std::string>>{{"ollama", "pull", "m"}}));
}

// A start that takes long holds the request no longer than its caller stays; the pull goes on.
class HeldSupervisor final : public infra::process::ProcessSupervisor {
 public:
  infra::Result<infra::process::SpawnResult> run_tracked(
      const std::string&, const std::vector<std::string>&, const std::optional<std::string>&,
      const infra::process::EnvPairs&, const infra::process::OutputKeep&, std::chrono::milliseconds,
      std::stop_token, infra::process::ParentDeath) const override {
    // A pull goes through start, so the tests do not depend on this result.
    return infra::AppError::internal("unused");
  }
  // Reports that it was entered, then blocks until release is called. Waiting gives up the mutex,
  // which lets wait_entered and release take it meanwhile. Both conditions are flags checked under
  // the mutex, so a notification sent before the other side waits is not lost.
  infra::Result<infra::process::Child> start(const infra::process::ChildSpec&) const override {
    infra::UniqueLock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return released_; });
    return infra::AppError::internal("no child in a fake");
  }
  void wait_entered() const {
    infra::UniqueLock lock(mutex_);
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return entered_; });
  }
  void release() const {
    infra::MutexLock lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // The supervisor's interface is const, so the state that start changes has to be mutable.
  mutable infra::Mutex mutex_;
  mutable infra::CondVar changed_;
  mutable bool entered_ GUARDED_BY(mutex_) = false;
  mutable bool released_ GUARDED_BY(mutex_) = false;
};

TEST(RequestPullTest, TheCallerLeavingEndsTheWaitForTheStart) {
  auto supervisor = std::make_shared<HeldSupervisor>();
  std::shared_ptr<AppContext> context = pull_context(supervisor);
  std::stop_source leave;
  std::thread request([&] { EXPECT_TRUE(request_pull("m", *context, leave.get_token()).ok()); });
  // Makes sure the start is already blocked, so that leaving interrupts the wait for it and not
  // something earlier.
  supervisor->wait_entered();
  leave.request_stop();
  // The start is still held here, and its time limit is an hour, so this join returns promptly
  // only if the stop request ended the wait.
  request.join();
  EXPECT_EQ(context->pull_status().status_of("m"), (PullStatus{"m", "Pulling m\u2026", std::nullopt, true, false}));
  // The store must outlive the context, because the final status is read after the context is
  // gone.
  const std::shared_ptr<PullStatusStore> status = context->shared_pull_status();
  // Has to come before the reset: the context waits for the pull, and the pull cannot end while
  // its start is held.
  supervisor->release();
  context.reset();  // its stream pool waits for the pull's end
  EXPECT_EQ(status->status_of("m"), kNoChild);
}

}  // namespace
}  // namespace feature::llm
