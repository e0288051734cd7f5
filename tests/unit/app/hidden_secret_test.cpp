#include "app/hidden_secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// The arguments laid out one after another as the kernel lays out a process's argv, so the
// memory a process list shows can be read back whole.
struct Argv {
  explicit Argv(std::vector<std::string> args) {
    for (const auto& arg : args) {
      offsets.push_back(memory.size());
      memory += arg;
      memory += '\0';
    }
    for (std::size_t offset : offsets) pointers.push_back(memory.data() + offset);
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(offsets.size()); }
  std::string shown() const {
    std::string text = memory;
    for (char& c : text) c = c == '\0' ? ' ' : c;
    return text;
  }
  std::string memory;
  std::vector<std::size_t> offsets;
  std::vector<char*> pointers;
};

TEST(HiddenSecretTest, TheSecretsBytesAreMaskedWhereTheProcessListReadsThem) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"sidecar", "--port", "0", "--secret", "tok-SECRET", "--db-path", "d"},
       "sidecar --port 0 --secret ********** --db-path d "},
      {{"sidecar", "--secret=tok-SECRET", "--port=0"}, "sidecar --secret=********** --port=0 "},
      {{"sidecar", "--secret", "a", "--secret", "bb"}, "sidecar --secret * --secret ** "},
      // Nothing to mask: no value, an empty one, an option that only begins alike.
      {{"sidecar", "--secret"}, "sidecar --secret "},
      {{"sidecar", "--secret="}, "sidecar --secret= "},
      {{"sidecar", "--secrets", "x", "--port", "--secret-file"}, "sidecar --secrets x --port --secret-file "},
      {{"--secret", "x"}, "--secret x "},  // the program's own name is no option
  };
  for (const Case& c : cases) {
    Argv argv(c.args);
    Arguments arguments(argv.argc(), argv.pointers.data());
    EXPECT_EQ(argv.shown(), c.shown);
    // What the options are read from is the command line as given.
    ASSERT_EQ(arguments.argc(), argv.argc());
    for (int i = 0; i < arguments.argc(); ++i) EXPECT_EQ(arguments.argv()[i], c.args[static_cast<std::size_t>(i)]);
    EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr);
  }
}

}  // namespace
}  // namespace app
