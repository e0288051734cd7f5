/*
 * Checks which folders local_data_dir and app_data_dir return for different values of HOME and
 * XDG_DATA_HOME. Each case sets both variables through ScopedEnv, so the real environment is back
 * before the next case starts.
 */
#include "infra/local_data.h"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets or removes one variable for the test's length and puts the old value back after.
class ScopedEnv {
 public:
  // A null value removes the variable, while "" sets it to empty. The name is kept as a pointer
  // and must outlive this object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, since setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Case {
  const char* home;
  const char* xdg;
  const char* expected;
};

TEST(LocalData, FolderFollowsTheEnvironment) {
  const Case cases[] = {
      {"/home/u", "/data/x", "/data/x"},
      {"/home/u", nullptr, "/home/u/.local/share"},
      {"/home/u", "", "/home/u/.local/share"},
      {"/home/u", "rel/data", "/home/u/.local/share"},  // relative: not a valid base folder
      {"", nullptr, "."},
      {nullptr, nullptr, "."},
      {nullptr, "/data/x", "/data/x"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                 " XDG_DATA_HOME=" + (c.xdg ? c.xdg : "(unset)"));
    EXPECT_EQ(infra::local_data_dir(), std::filesystem::path(c.expected));
    EXPECT_EQ(infra::app_data_dir(), std::filesystem::path(c.expected) / "corvane-orvik");
  }
}

}  // namespace
