#include "infra/process/spawner/spawn_request.h"

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infra/process/spawner_wire.h"

namespace infra::process::spawner {
namespace {

using namespace std::string_literals;

std::string payload(wire::SpawnHead head, const std::string& texts) {
  std::string out(sizeof head, '\0');
  std::memcpy(out.data(), &head, sizeof head);
  return out + texts;
}

std::vector<std::string> strings(const std::vector<char*>& list) {
  std::vector<std::string> out;
  for (char* text : list) out.emplace_back(text == nullptr ? "(null)" : text);
  return out;
}

TEST(SpawnRequestTest, ReadsTheTextsInTheOrderTheHeadCounts) {
  std::string bytes = payload({SIGTERM, 2, 1, 1}, "/bin/p\0/w\0p\0-x\0A=1\0"s);
  std::optional<SpawnRequest> request = read_spawn_request(bytes);
  ASSERT_TRUE(request.has_value());
  EXPECT_STREQ(request->path, "/bin/p");
  EXPECT_STREQ(request->cwd, "/w");
  EXPECT_EQ(strings(request->argv), (std::vector<std::string>{"p", "-x", "(null)"}));
  EXPECT_EQ(strings(request->envp), (std::vector<std::string>{"A=1", "(null)"}));
  EXPECT_EQ(request->death_signal, SIGTERM);

  bytes = payload({SIGHUP, 1, 0, 0}, "/bin/p\0p\0"s);
  request = read_spawn_request(bytes);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->cwd, nullptr);
  EXPECT_EQ(request->death_signal, SIGKILL) << "only SIGTERM is taken as asked";
}

TEST(SpawnRequestTest, RefusesAPayloadThatIsNotWhatItsHeadSays) {
  const std::string texts = "/bin/p\0p\0"s;
  std::vector<std::string> cases = {
      std::string(sizeof(wire::SpawnHead) - 1, '\0'),  // shorter than its head
      payload({SIGKILL, 1, 0, 0}, "/bin/p\0p"s),       // a text without its NUL
      payload({SIGKILL, 2, 0, 0}, texts),                // fewer texts than counted
      payload({SIGKILL, 1, 0, 1}, texts),                // a folder counted, none sent
      payload({SIGKILL, 0, 1, 0}, texts),                // no argument
  };
  for (std::string& bytes : cases) EXPECT_FALSE(read_spawn_request(bytes).has_value()) << bytes.size();
}

}  // namespace
}  // namespace infra::process::spawner
