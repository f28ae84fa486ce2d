#include "core/list.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace core {
namespace {

using Strings = std::vector<std::string>;

// Every way of changing a list, each applied to one of two copies: the
// other must keep what both held, whichever of the two is changed.
TEST(SharedList, AChangedCopyLeavesTheOtherAsItWas) {
  struct Case {
    const char* name;
    std::function<void(List<std::string>&)> change;
    Strings after;
  };
  const std::vector<Case> cases = {
      {"push_back", [](auto& l) { l.push_back("d"); }, {"a", "b", "c", "d"}},
      {"emplace_back", [](auto& l) { l.emplace_back("d"); }, {"a", "b", "c", "d"}},
      {"Set", [](auto& l) { l.Set(1, "x"); }, {"a", "x", "c"}},
      {"element", [](auto& l) { l[1] = "x"; }, {"a", "x", "c"}},
      {"front and back", [](auto& l) {
         l.front() = "x";
         l.back() = "y";
       }, {"x", "b", "y"}},
      {"iterator", [](auto& l) { *l.begin() = "x"; }, {"x", "b", "c"}},
      {"erase at a shared position", [](auto& l) { l.erase(std::as_const(l).begin() + 1); }, {"a", "c"}},
      {"erase a shared range", [](auto& l) { l.erase(l.cbegin(), l.cbegin() + 2); }, {"c"}},
      {"insert at a shared position", [](auto& l) { l.insert(std::as_const(l).begin() + 1, "x"); }, {"a", "x", "b", "c"}},
      {"pop_back", [](auto& l) { l.pop_back(); }, {"a", "b"}},
      {"clear", [](auto& l) { l.clear(); }, {}},
  };
  for (const Case& c : cases) {
    for (bool changeCopy : {true, false}) {
      List<std::string> original{"a", "b", "c"};
      List<std::string> copy = original;
      List<std::string>& changed = changeCopy ? copy : original;
      const List<std::string>& kept = changeCopy ? original : copy;
      c.change(changed);
      EXPECT_EQ(changed.Vec(), c.after) << c.name;
      EXPECT_EQ(kept.Vec(), (Strings{"a", "b", "c"})) << c.name << (changeCopy ? " (copy changed)" : "");
    }
  }
}

// A reference handed out before the list is copied must not reach the
// copy: the old shared strings of some libraries fell into exactly this.
TEST(SharedList, AReferenceHandedOutBeforeACopyChangesOnlyItsOwnList) {
  List<std::string> l{"a", "b"};
  std::string& first = l[0];
  List<std::string> copy = l;
  List<std::string> assigned;
  assigned = l;
  first = "x";
  EXPECT_EQ(l.Vec(), (Strings{"x", "b"}));
  EXPECT_EQ(copy.Vec(), (Strings{"a", "b"}));
  EXPECT_EQ(assigned.Vec(), (Strings{"a", "b"}));

  Table<int> t{{"a", 1}};
  int& a = t["a"];
  Table<int> tableCopy = t;
  a = 2;
  EXPECT_EQ(t.at("a"), 2);
  EXPECT_EQ(tableCopy.at("a"), 1);
}

TEST(SharedList, NeverFilledAndEmptiedSurviveCopiesAndChanges) {
  List<int> never;
  List<int> emptied = List<int>::Emptied();
  List<int> copies[] = {never, emptied};
  EXPECT_TRUE(copies[0].IsNil());
  EXPECT_FALSE(copies[1].IsNil());
  EXPECT_EQ(copies[0], copies[1]);
  List<int> filled{1};
  List<int> cleared = filled;
  cleared.clear();
  EXPECT_FALSE(cleared.IsNil());
  EXPECT_EQ(filled.Vec(), std::vector<int>{1});

  Table<int> made = Table<int>::Made();
  Table<int> madeCopy = made;
  EXPECT_FALSE(madeCopy.IsNil());
  EXPECT_TRUE(Table<int>().IsNil());
  Table<int> one{{"a", 1}};
  Table<int> two = one;
  two.insert_or_assign("b", 2);
  two.erase("a");
  EXPECT_EQ(one.Map(), (std::map<std::string, int>{{"a", 1}}));
  EXPECT_EQ(two.Map(), (std::map<std::string, int>{{"b", 2}}));
}

// Copies given to other threads are read there while the owner goes on
// changing its own (the player publishes its decisions): each copy keeps
// what it was given. Run under the thread checker, this also shows the
// hand-over of the last owner is ordered.
TEST(SharedList, CopiesReadOnOtherThreadsWhileTheOwnerChangesItsOwn) {
  List<int> owner;
  for (int i = 0; i < 100; ++i) owner.push_back(i);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    List<int> copy = owner;
    owner.push_back(100 + r);
    readers.emplace_back([copy = std::move(copy), r] {
      long sum = 0;
      for (int v : copy) sum += v;
      EXPECT_EQ(copy.size(), static_cast<size_t>(100 + r));
      EXPECT_EQ(sum, 4950 + 100 * r + r * (r - 1) / 2);
    });
  }
  for (int i = 0; i < 1000; ++i) owner.Set(0, i);
  for (auto& t : readers) t.join();
  EXPECT_EQ(owner.size(), 104u);
  EXPECT_EQ(owner[0], 999);
}

}  // namespace
}  // namespace core
