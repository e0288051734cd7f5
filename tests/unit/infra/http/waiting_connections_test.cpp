#include "infra/http/waiting_connections.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace infra::http {
namespace {

struct Named final : WaitingConnection {
  explicit Named(int n) : name(n) {}
  void close_waiting(std::function<void()> done) override { done(); }
  int name;
};

int taken(std::span<WaitingList* const> lists) {
  auto c = WaitingList::take_oldest(lists);
  return c ? static_cast<Named&>(*c).name : 0;
}

TEST(WaitingListTest, TheConnectionThatWaitedLongestAcrossTheListsIsTakenFirstAndOnce) {
  WaitingList a, b;
  std::array<WaitingList*, 2> lists{&a, &b};
  std::vector<std::unique_ptr<WaitingList::Place>> places;
  std::vector<std::shared_ptr<Named>> connections;
  auto place = [&](WaitingList& list, int name) -> WaitingList::Place& {
    connections.push_back(std::make_shared<Named>(name));
    places.push_back(std::make_unique<WaitingList::Place>(list, connections.back()));
    return *places.back();
  };
  WaitingList::Place& one = place(a, 1);
  WaitingList::Place& two = place(b, 2);
  WaitingList::Place& three = place(a, 3);
  WaitingList::Place& four = place(b, 4);
  EXPECT_EQ(taken(lists), 0);  // none waits yet
  for (auto* p : {&one, &two, &three, &four}) p->enter();
  EXPECT_TRUE(connections[0]->waiting());

  // One that is answered waits no more; one that waits again is the newest.
  one.leave();
  EXPECT_FALSE(connections[0]->waiting());
  two.enter();
  one.enter();
  EXPECT_EQ(taken(lists), 3);
  EXPECT_EQ(taken(lists), 4);
  EXPECT_EQ(taken(lists), 2);
  // A connection taken stays listed until it leaves, and is not handed out again, unless it
  // comes back to wait anew.
  EXPECT_TRUE(connections[2]->waiting());
  three.leave();
  three.enter();
  EXPECT_EQ(taken(lists), 1);
  EXPECT_EQ(taken(lists), 3);
  EXPECT_EQ(taken(lists), 0);
  // The end of a place takes it off its list.
  four.enter();
  places.clear();
  EXPECT_EQ(taken(lists), 0);
  EXPECT_FALSE(connections[3]->waiting());
}

}  // namespace
}  // namespace infra::http
