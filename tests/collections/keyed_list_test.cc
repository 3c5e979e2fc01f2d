/*
 * Tests the keyed tree lists, whose children are found by a byte key or a signed integer key and
 * kept either sorted or in insertion order. Small leaf and sublist classes supply the keys, and
 * those given a Log write to it when destroyed, which lets a test read ownership and order of
 * destruction from a list of names. FailureOf turns a raised TFailure into its text, so refusals
 * are compared as strings. A list's two constructor flags say whether it owns its children and
 * whether it sorts them. A byte list starts with key size 0 and takes the size of its first child,
 * which several tests depend on.
 */
#include "collections/keyed_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/failure.h"
#include "runtime/run_log.h"

namespace vt {
namespace {

using Log = std::vector<std::string>;

// The message of the TFailure that `f` raises, or "<no failure>".
std::string FailureOf(const std::function<void()>& f) {
  try {
    // Only TFailure is caught below; an exception of another type leaves this helper and fails the
    // test.
    f();
  } catch (const TFailure& e) {
    return e.what();
  }
  return "<no failure>";
}

// A byte-keyed leaf with an N-byte key that records its destruction.
template <int N>
class TLeaf : public TObjectComChave {
 public:
  // A null log means that the destruction is not recorded. A log that is given must outlive the
  // leaf, so the tests declare it first.
  TLeaf(std::array<uint8_t, N> key, std::string name, Log* destroyed)
      : key_(key), name_(std::move(name)), destroyed_(destroyed) {}
  ~TLeaf() override {
    if (destroyed_ != nullptr) destroyed_->push_back(name_);
  }
  // The name appears in the text of a key-size failure, so the expected messages depend on it.
  const char* ClassName() const override { return N == 3 ? "TLeaf3" : "TLeafN"; }
  // The key size in bytes. KeyPtr carries no length, so this is what a list checks before it
  // compares keys.
  int32_t TC() const override { return N; }
  // Points into the leaf itself and is valid only while the leaf lives.
  const void* KeyPtr() const override { return key_.data(); }
  const std::string& Name() const { return name_; }

 private:
  std::array<uint8_t, N> key_;
  std::string name_;
  Log* destroyed_;
};
using TLeaf3 = TLeaf<3>;

// Differs from TLeaf<4> in its class name alone, so that a mismatch message can name it as
// obj:4/TLeaf4.
class TLeaf4 : public TLeaf<4> {
 public:
  using TLeaf<4>::TLeaf;
  const char* ClassName() const override { return "TLeaf4"; }
};

// Returns a unique_ptr, the form in which an owning list takes its children.
std::unique_ptr<TLeaf3> Leaf3(uint8_t a, uint8_t b, uint8_t c, const std::string& name,
                              Log* destroyed = nullptr) {
  return std::make_unique<TLeaf3>(std::array<uint8_t, 3>{a, b, c}, name, destroyed);
}

// A byte-keyed container with a three-byte key of its own.
class TSubList3 : public TObjectComChaveList {
 public:
  // The base is built with its default flags. Such a sublist owns its children, as
  // DestroyingAListReleasesItsTree shows.
  TSubList3(std::array<uint8_t, 3> key, Log* destroyed) : key_(key), destroyed_(destroyed) {}
  ~TSubList3() override {
    // This body runs before the base destructor releases the children, so "sub" is logged ahead of
    // their names.
    if (destroyed_ != nullptr) destroyed_->push_back("sub");
  }
  const char* ClassName() const override { return "TSubList3"; }
  // The size of the sublist's own key, by which its parent finds it. The size its children must
  // have is a separate value, TCF.
  int32_t TC() const override { return 3; }
  const void* KeyPtr() const override { return key_.data(); }

 private:
  std::array<uint8_t, 3> key_;
  Log* destroyed_;
};

// A byte-keyed container with a four-byte key of its own.
class TSubList4 : public TObjectComChaveList {
 public:
  explicit TSubList4(std::array<uint8_t, 4> key) : key_(key) {}
  const char* ClassName() const override { return "TSubList4"; }
  int32_t TC() const override { return 4; }
  const void* KeyPtr() const override { return key_.data(); }

 private:
  std::array<uint8_t, 4> key_;
};

class TIntLeaf : public TObjectComChaveInt {
 public:
  TIntLeaf(int32_t key, Log* destroyed) : TObjectComChaveInt(key), destroyed_(destroyed) {}
  ~TIntLeaf() override {
    // The base part still exists while this body runs, so Key() can be read.
    if (destroyed_ != nullptr) destroyed_->push_back(std::to_string(Key()));
  }

 private:
  Log* destroyed_;
};

// Counts the KeyLess comparisons of a sorted integer list.
class TCountingIntList : public TObjectComChaveIntList {
 public:
  TCountingIntList() : TObjectComChaveIntList(true, true) {}
  // Counts and then passes on to the base, so the order of the list is the same as without
  // counting.
  bool KeyLess(const void* a, const void* b) const override {
    ++lessCalls;
    return TObjectComChaveIntList::KeyLess(a, b);
  }
  // Mutable because KeyLess is const.
  mutable int lessCalls = 0;
};

std::vector<int32_t> KeysOf(const TNoDeArvoreComChaveInt& list) {
  std::vector<int32_t> keys;
  // Last() is the index of the last child itself, hence <= here.
  for (int i = list.First(); i <= list.Last(); ++i) keys.push_back(list.ItemsInt(i).Key());
  return keys;
}

std::vector<std::string> NamesOf(const TNoDeArvoreComChave& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) {
    // The cast is unchecked, so the list may hold nothing but TLeaf3 children.
    names.push_back(static_cast<TLeaf3&>(list.Items(i)).Name());
  }
  return names;
}

// An empty byte list has key size 0, and comparing keys then raises 4411 or 4412. The searches
// must therefore answer from the count alone, without calling KeyLess or KeyEqual.
TEST(KeyedListTest, EmptyListAnswersWithoutComparingAndFirstChildFixesKeySize) {
  TObjectComChaveList list(true, true);
  const uint8_t key[3] = {1, 2, 3};
  EXPECT_EQ(0, list.TCF());
  // With false, IndexOfKey gives the place where the key would be inserted; with true it gives -1
  // unless the key is present.
  EXPECT_EQ(0, list.IndexOfKey(key, false));
  EXPECT_EQ(-1, list.IndexOfKey(key, true));
  EXPECT_EQ(nullptr, list.Find(key, true));

  EXPECT_EQ(0, list.AddKeyed(Leaf3(1, 2, 3, "a")));
  EXPECT_EQ(3, list.TCF());
  // Adding a child also sets its parent, which later decides whether the child may join a list.
  EXPECT_EQ(&list, list.Items(0).Parent());
  EXPECT_EQ(&list.Items(0), list.Find(key, false));
}

// The halving search against std::lower_bound, for every list size up to 9
// and every probe between, on and around the keys 10, 20, ...
TEST(KeyedListTest, SortedIndexOfKeyIsTheLowerBound) {
  for (int n = 0; n <= 9; ++n) {
    TObjectComChaveIntList list(true, true);
    std::vector<int32_t> keys;
    for (int k = 1; k <= n; ++k) {
      keys.push_back(10 * k);
      list.AddKeyed(std::make_unique<TObjectComChaveInt>(10 * k));
    }
    // Steps of 5 hit every key and every gap, and also go below the first key and above the last.
    // With n=3 the keys are 10, 20 and 30: probe 20 gives 1 in both modes, while probe 25 gives 2
    // as a lower bound and -1 as an exact match.
    for (int32_t probe = 0; probe <= 10 * n + 10; probe += 5) {
      const int lower =
          static_cast<int>(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
      const bool present = std::binary_search(keys.begin(), keys.end(), probe);
      EXPECT_EQ(lower, list.IndexOfKey(&probe, false)) << "n=" << n << " key=" << probe;
      EXPECT_EQ(present ? lower : -1, list.IndexOfKey(&probe, true))
          << "n=" << n << " key=" << probe;
      // Items(lower) is evaluated only when the key is present, because lower can equal Count, an
      // index for which Items raises.
      EXPECT_EQ(present ? &list.Items(lower) : nullptr, list.Find(&probe, false));
    }
  }
}

// Covers filling a list from data that is already sorted: a key above the last one must be settled
// by a single KeyLess call, where a halving search over up to 99 keys would need about seven.
TEST(KeyedListTest, AscendingAdditionsCostOneComparisonEach) {
  TCountingIntList list;
  // The first key goes in outside the loop, as there is nothing yet to compare it with.
  list.AddKeyed(std::make_unique<TObjectComChaveInt>(0));
  for (int32_t k = 1; k < 100; ++k) {
    list.lessCalls = 0;
    EXPECT_EQ(k, list.AddKeyed(std::make_unique<TObjectComChaveInt>(k)));
    EXPECT_EQ(1, list.lessCalls) << k;
  }
}

TEST(KeyedListTest, SortedIntListOrdersBySignedValue) {
  TObjectComChaveIntList list(true, true);
  // The two extreme values catch a comparison by subtraction, which would overflow, and the
  // negative ones catch an unsigned comparison, which would put -40 after 7.
  for (int32_t k : {7, -1, INT32_MAX, 0, INT32_MIN, 3, -40}) {
    list.AddKeyed(std::make_unique<TObjectComChaveInt>(k));
  }
  EXPECT_EQ((std::vector<int32_t>{INT32_MIN, -40, -1, 0, 3, 7, INT32_MAX}), KeysOf(list));
  EXPECT_EQ(-40, list.FindInt(-40, false)->Key());
  EXPECT_EQ(nullptr, list.FindInt(8, false));
}

// Bytes compared as signed would put 80 and FF before 7F. Keys read as little-endian numbers would
// put 010000, worth 1, before 000001, worth 65536.
TEST(KeyedListTest, SortedByteListOrdersByUnsignedBytesFromTheFirst) {
  TObjectComChaveList list(true, true);
  list.AddKeyed(Leaf3(0x80, 0x00, 0x00, "80"));
  list.AddKeyed(Leaf3(0x7F, 0xFF, 0xFF, "7F"));
  list.AddKeyed(Leaf3(0x00, 0x00, 0x01, "000001"));
  list.AddKeyed(Leaf3(0x01, 0x00, 0x00, "010000"));
  list.AddKeyed(Leaf3(0xFF, 0x00, 0x00, "FF"));
  EXPECT_EQ((std::vector<std::string>{"000001", "010000", "7F", "80", "FF"}), NamesOf(list));
}

// Without sorting, an unknown key gets the index just past the last child, here 3, which is where
// AddKeyed appends it. A known key gives its place in both modes.
TEST(KeyedListTest, UnsortedListKeepsInsertionOrderAndAppendsNewKeys) {
  TObjectComChaveList list(true, false);
  EXPECT_EQ(0, list.AddKeyed(Leaf3(9, 9, 9, "a")));
  EXPECT_EQ(1, list.AddKeyed(Leaf3(1, 1, 1, "b")));
  EXPECT_EQ(2, list.AddKeyed(Leaf3(5, 5, 5, "c")));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), NamesOf(list));
  const uint8_t known[3] = {1, 1, 1};
  const uint8_t unknown[3] = {0, 0, 0};
  EXPECT_EQ(1, list.IndexOfKey(known, true));
  EXPECT_EQ(1, list.IndexOfKey(known, false));
  EXPECT_EQ(-1, list.IndexOfKey(unknown, true));
  EXPECT_EQ(3, list.IndexOfKey(unknown, false));
}

// An equal key takes the old child's place; an owning list destroys the old
// child at once, a non-owning list leaves it to its owner.
TEST(KeyedListTest, EqualKeyReplacesTheChild) {
  for (bool sorted : {true, false}) {
    // Declared before the list, so it still exists when the list destroys its remaining children
    // and they write to it.
    Log destroyed;
    TObjectComChaveList list(true, sorted);
    list.AddKeyed(Leaf3(1, 0, 0, "a", &destroyed));
    list.AddKeyed(Leaf3(2, 0, 0, "b", &destroyed));
    list.AddKeyed(Leaf3(3, 0, 0, "c", &destroyed));
    // The result is the index of the replaced child, and the count does not grow.
    EXPECT_EQ(1, list.AddKeyed(Leaf3(2, 0, 0, "b2", &destroyed))) << sorted;
    EXPECT_EQ((Log{"b"}), destroyed);
    EXPECT_EQ((std::vector<std::string>{"a", "b2", "c"}), NamesOf(list));
  }

  TLeaf3 old({4, 4, 4}, "old", nullptr);
  TLeaf3 fresh({4, 4, 4}, "new", nullptr);
  TObjectComChaveList borrowed(false, true);
  EXPECT_EQ(0, borrowed.AddKeyed(old));
  EXPECT_EQ(0, borrowed.AddKeyed(fresh));
  EXPECT_EQ(1, borrowed.Count());
  // The list now refers to the new node; the old one stays alive as a local of the test.
  EXPECT_EQ(&fresh, &borrowed.Items(0));
  // The replaced node keeps its parent, so it cannot join another list.
  EXPECT_EQ(&borrowed, old.Parent());
}

TEST(KeyedListTest, ANodeBelongsToOneList) {
  TObjectComChaveList first(false, true);
  TObjectComChaveList second(false, true);
  TLeaf3 node({1, 2, 3}, "n", nullptr);
  EXPECT_EQ(0, first.AddKeyed(node));
  // Adding a node again to the list that holds it is no failure: it gives -1 and changes nothing.
  // A different list refuses the node with 4422.
  EXPECT_EQ(-1, first.AddKeyed(node));
  EXPECT_EQ(1, first.Count());
  EXPECT_EQ("4422", FailureOf([&] { second.AddKeyed(node); }));
  EXPECT_EQ(0, second.Count());
  EXPECT_EQ("4421", FailureOf([&] { first.AddKeyed(nullptr); }));
}

// A unique_ptr to a node that an owning list already holds must not free it.
TEST(KeyedListTest, OwningListIsNotRobbedByASecondOwner) {
  // Wrapping a held node in another unique_ptr makes a second owner of it. AddKeyed has to let go
  // of that pointer both when it returns -1 and when it raises, or the node would be destroyed
  // here and again by the list that holds it.
  Log destroyed;
  TObjectComChaveList owner(true, true);
  TObjectComChaveList other(true, true);
  // AddNew builds the child inside the list and returns a reference, so the list is the owner from
  // the start.
  TLeaf3& node = owner.AddNew<TLeaf3>(std::array<uint8_t, 3>{1, 2, 3}, "n", &destroyed);
  EXPECT_EQ(-1, owner.AddKeyed(std::unique_ptr<TNoDeArvoreComChave>(&node)));
  EXPECT_EQ("4422",
            FailureOf([&] { other.AddKeyed(std::unique_ptr<TNoDeArvoreComChave>(&node)); }));
  // Looks at the log before the node is used again below, since a destroyed node would have
  // written its name.
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(&node, &owner.Items(0));
}

// An owning list accepts a unique_ptr and a non-owning one a reference. The wrong form is refused
// before anything changes, so that no list ends up destroying a local object or holding a child
// that nobody owns.
TEST(KeyedListTest, OwnershipOfTheListDecidesHowChildrenArePassed) {
  TObjectComChaveList owning(true, true);
  TObjectComChaveList borrowing(false, true);
  TLeaf3 node({1, 2, 3}, "n", nullptr);
  EXPECT_EQ("TObjectComChaveList.AddKeyed: the list owns its items, pass a std::unique_ptr",
            FailureOf([&] { owning.AddKeyed(node); }));
  EXPECT_EQ("TObjectComChaveList.AddKeyed: the list does not own its items, pass a reference",
            FailureOf([&] { borrowing.AddKeyed(Leaf3(1, 2, 3, "x")); }));
  EXPECT_EQ(0, owning.Count());
  EXPECT_EQ(0, borrowing.Count());
  // A parent left set by the refused call would keep the node from joining any other list.
  EXPECT_EQ(nullptr, node.Parent());
}

TEST(KeyedListTest, ByteListRejectsAChildWithAnotherKeySize) {
  Log destroyed;
  TObjectComChaveList list(true, true);
  list.AddKeyed(Leaf3(1, 2, 3, "a"));
  TLeaf4 probe({1, 2, 3, 4}, "probe", nullptr);
  // With false, ValidateChild reports a refusal as a code and 0 as acceptance; with true it raises
  // instead.
  EXPECT_EQ(kKeySizeDiffers, list.ValidateChild(probe, false));
  // The temporary leaf lives until the end of the whole expression, long enough for the call.
  EXPECT_EQ(0, list.ValidateChild(*Leaf3(0, 0, 0, "x"), false));

  const std::string expected =
      "TNDACC.GTCEOC tc diff error:4416 TCF:3/TObjectComChaveList obj:4/TLeaf4";
  EXPECT_EQ(expected, FailureOf([&] {
              list.AddKeyed(
                  std::make_unique<TLeaf4>(std::array<uint8_t, 4>{9, 9, 9, 9}, "b", &destroyed));
            }));
  // AddKeyed received ownership of the refused leaf, so the leaf is gone by the time the failure
  // is caught.
  EXPECT_EQ((Log{"b"}), destroyed);
  EXPECT_EQ(1, list.Count());

  // The same text went to the run log, as the text of its latest line.
  std::ifstream in(LogFileName(), std::ios::binary);
  ASSERT_TRUE(in.good()) << LogFileName();
  std::stringstream content;
  content << in.rdbuf();
  const std::string log = content.str();
  // Searches from the end, because earlier tests may have logged the same text. The next check
  // then requires that nothing follows its CR LF.
  const size_t end = log.rfind(expected + "\r\n");
  ASSERT_NE(std::string::npos, end);
  EXPECT_EQ(log.size(), end + expected.size() + 2);
  EXPECT_EQ(' ', log[end - 1]);
}

// Collects the texts of failures that leave the lists unchanged. The cases share their objects and
// run in order, so they depend on this: Items(0) fails only while ints is empty, and 4411 and 4412
// appear only while bytes has no key size.
TEST(KeyedListTest, FailureMessages) {
  TObjectComChaveIntList ints(true, true);
  TObjectComChaveList bytes(true, true);
  TLeaf3 leaf({1, 2, 3}, "leaf", nullptr);
  TObjectComChaveInt intLeaf(5);
  // Passed to comparisons that raise before the bytes matter.
  const uint8_t k[4] = {};
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"KeyLess, no key size", [&] { bytes.KeyLess(k, k); }, "4411 FTCF not yet defined"},
      {"KeyEqual, no key size", [&] { bytes.KeyEqual(k, k); }, "4412 FTCF not yet defined"},
      {"byte leaf takes no child", [&] { leaf.AddKeyed(Leaf3(1, 1, 1, "c")); }, "4410.1"},
      {"int leaf takes no child",
       [&] { intLeaf.AddKeyed(std::make_unique<TObjectComChaveInt>(1)); }, "4410.2"},
      {"TC of an int node", [&] { intLeaf.TC(); }, "TNDACCI/TOCCI.TC"},
      {"TC of a keyless list", [&] { bytes.TC(); }, "TObjectComChaveList.TC: no key"},
      {"keyless list as a child",
       [&] { bytes.AddKeyed(std::make_unique<TObjectComChaveList>(true, true)); },
       "TObjectComChaveList.TC: no key"},
      {"byte node in an int list", [&] { ints.AddKeyed(Leaf3(1, 1, 1, "c")); },
       "TOCCIL.TTCEOC error:4417 NDACC:TLeaf3"},
      {"int node in a byte list", [&] { bytes.AddKeyed(std::make_unique<TObjectComChaveInt>(1)); },
       "TNDACCI/TOCCI.TC"},
      {"Items below 0", [&] { ints.Items(-1); }, "list index out of bounds (-1)"},
      {"Items at Count", [&] { ints.Items(0); }, "list index out of bounds (0)"},
      {"ReplaceAt at Count", [&] { ints.ReplaceAt(0, std::make_unique<TObjectComChaveInt>(1)); },
       "list index out of bounds (0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, FailureOf(c.call)) << c.what;
  EXPECT_EQ(kNotIntegerNode, ints.ValidateChild(leaf, false));
  // After all the refused additions neither list has kept a child.
  EXPECT_EQ(0, ints.Count());
  EXPECT_EQ(0, bytes.Count());
}

// The run log as it stands (empty when there is none).
std::string RunLogText() {
  // Binary mode keeps the CR LF pairs, which the tests match exactly. If the file cannot be
  // opened, nothing is copied and the text is empty.
  std::ifstream in(LogFileName(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Of the failures of the family, only the key-size mismatch of a byte-keyed
// list is written to the run log before it is raised.
TEST(KeyedListTest, OnlyTheKeySizeMismatchIsLogged) {
  TObjectComChaveIntList ints(true, true);
  TObjectComChaveList bytes(true, true);
  // Fixes the key size at 3, without which the four-byte child in the last case would be accepted.
  bytes.AddKeyed(Leaf3(1, 2, 3, "a"));
  TObjectComChaveIntList other(true, true);
  auto held = std::make_unique<TObjectComChaveInt>(7);
  // Taken before the move, so that a later case can offer a node that another list already owns.
  TObjectComChaveInt& heldRef = *held;
  other.AddKeyed(std::move(held));
  TLeaf3 leaf({1, 2, 3}, "leaf", nullptr);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string logged;  // empty: nothing reaches the log
  };
  const Case cases[] = {
      {"byte node in an int list", [&] { ints.AddKeyed(Leaf3(1, 1, 1, "c")); }, ""},
      {"raising int check", [&] { ints.ValidateChild(leaf, true); }, ""},
      {"node of another list",
       [&] { ints.AddKeyed(std::unique_ptr<TNoDeArvoreComChave>(&heldRef)); }, ""},
      {"no object", [&] { ints.AddKeyed(std::unique_ptr<TNoDeArvoreComChave>()); }, ""},
      {"byte leaf takes no child", [&] { leaf.AddKeyed(Leaf3(1, 1, 1, "c")); }, ""},
      {"four-byte child of a three-byte list",
       [&] {
         bytes.AddKeyed(std::make_unique<TLeaf4>(std::array<uint8_t, 4>{9, 9, 9, 9}, "b", nullptr));
       },
       "TNDACC.GTCEOC tc diff error:4416 TCF:3/TObjectComChaveList obj:4/TLeaf4"},
  };
  for (const Case& c : cases) {
    // The log is only appended to, so whatever lies beyond the old length was written by this
    // case.
    const std::string before = RunLogText();
    // Makes sure that the case did raise; otherwise an empty log would prove nothing.
    EXPECT_NE("<no failure>", FailureOf(c.call)) << c.what;
    const std::string added = RunLogText().substr(before.size());
    if (c.logged.empty()) {
      EXPECT_EQ("", added) << c.what;
    } else {
      // One stamped line.
      const std::string line = " " + c.logged + "\r\n";
      // Strictly greater, since a stamp must stand in front of the text.
      ASSERT_GT(added.size(), line.size()) << c.what;
      EXPECT_EQ(line, added.substr(added.size() - line.size())) << c.what;
      // The first line feed is also the last character, so exactly one line was added.
      EXPECT_EQ(added.find('\n'), added.size() - 1) << c.what;
    }
  }
}

// A deep search checks each child with ValidateChild, which fixes the key
// size of a child that has none yet to the child's own key size: afterwards
// that child takes only children of that size.
TEST(KeyedListTest, DeepFindFixesTheKeySizeOfAnEmptyChild) {
  TObjectComChaveList root(true, false);
  root.AddNew<TSubList3>(std::array<uint8_t, 3>{1, 0, 0}, nullptr)
      .AddKeyed(Leaf3(7, 7, 7, "full.777"));
  TSubList3& empty3 = root.AddNew<TSubList3>(std::array<uint8_t, 3>{2, 0, 0}, nullptr);
  TObjectComChaveList other(true, false);
  TSubList4& empty4 = other.AddNew<TSubList4>(std::array<uint8_t, 4>{3, 0, 0, 0});

  // Four bytes serve both trees: lists with three-byte keys compare the first three, and those
  // with four-byte keys compare them all.
  const uint8_t k999[4] = {9, 9, 9, 9};
  EXPECT_EQ(nullptr, root.Find(k999, false));
  EXPECT_EQ(0, empty3.TCF());  // a shallow search looks at no child
  // The key exists nowhere, so the search has to visit every child, including the empty one.
  EXPECT_EQ(nullptr, root.Find(k999, true));
  // A search that found nothing has still changed the tree: the empty sublist took its own key
  // size, 3, as the size for its children.
  EXPECT_EQ(3, empty3.TCF());
  EXPECT_EQ(nullptr, other.Find(k999, true));
  EXPECT_EQ(4, empty4.TCF());

  // The fixed size now refuses what the empty list would have taken first.
  EXPECT_EQ(
      "TNDACC.GTCEOC tc diff error:4416 TCF:3/TSubList3 obj:4/TLeaf4", FailureOf([&] {
        empty3.AddKeyed(std::make_unique<TLeaf4>(std::array<uint8_t, 4>{1, 1, 1, 1}, "x", nullptr));
      }));
  EXPECT_EQ("TNDACC.GTCEOC tc diff error:4416 TCF:4/TSubList4 obj:3/TLeaf3",
            FailureOf([&] { empty4.AddKeyed(Leaf3(1, 1, 1, "y")); }));
  EXPECT_EQ(0, empty3.Count());
  EXPECT_EQ(0, empty4.Count());
}

TEST(KeyedListTest, ReplaceAtDestroysOnlyWhatItOwns) {
  Log destroyed;
  TObjectComChaveIntList list(true, true);
  list.AddKeyed(std::make_unique<TIntLeaf>(1, &destroyed));
  list.AddKeyed(std::make_unique<TIntLeaf>(2, &destroyed));
  // ReplaceAt puts the child at the given index without looking for its sorted place. Key 3 after
  // key 1 keeps the order that later searches need.
  list.ReplaceAt(1, std::make_unique<TIntLeaf>(3, &destroyed));
  EXPECT_EQ((Log{"2"}), destroyed);
  EXPECT_EQ((std::vector<int32_t>{1, 3}), KeysOf(list));
  // A child put back in its own place stays alive.
  list.ReplaceAt(0, std::unique_ptr<TNoDeArvoreComChave>(&list.Items(0)));
  EXPECT_EQ((Log{"2"}), destroyed);
  EXPECT_EQ(1, list.ItemsInt(0).Key());

  // These locals are destroyed at the end of the test, after the last look at the log, so an entry
  // for 1 or a second 2 before that would mean the list had destroyed them.
  TIntLeaf a(1, &destroyed);
  TIntLeaf b(2, &destroyed);
  {
    TObjectComChaveIntList borrowed(false, true);
    borrowed.AddKeyed(a);
    borrowed.ReplaceAt(0, b);
    EXPECT_EQ(&b, &borrowed.ItemsInt(0));
  }
  EXPECT_EQ((Log{"2"}), destroyed);
}

// Owning lists release a whole tree from its root, last child first; a
// non-owning list destroys nothing.
TEST(KeyedListTest, DestroyingAListReleasesItsTree) {
  Log destroyed;
  {
    // The inner block ends the life of the root, so the log can be examined afterwards.
    TObjectComChaveList root(true, true);
    TSubList3& low = root.AddNew<TSubList3>(std::array<uint8_t, 3>{1, 0, 0}, &destroyed);
    low.AddKeyed(Leaf3(1, 1, 1, "low.a", &destroyed));
    low.AddKeyed(Leaf3(1, 1, 2, "low.b", &destroyed));
    root.AddKeyed(Leaf3(2, 0, 0, "high", &destroyed));
  }
  // Sorted, the root holds low (key 1) and then high (key 2). High goes first as the last child;
  // then the sublist logs "sub" before its own children, which again go last to first.
  EXPECT_EQ((Log{"high", "sub", "low.b", "low.a"}), destroyed);

  destroyed.clear();
  // Owned by the test, so it must outlive the borrowing list and log nothing until after the
  // check.
  auto kept = Leaf3(1, 2, 3, "kept", &destroyed);
  {
    TObjectComChaveList borrowed(false, false);
    borrowed.AddKeyed(*kept);
  }
  EXPECT_TRUE(destroyed.empty());
}

TEST(KeyedListTest, DeepFindSearchesSubtreesLastChildFirst) {
  // Unsorted, so the search order depends purely on the order in which the sublists were added.
  TObjectComChaveList root(true, false);
  TSubList3& first = root.AddNew<TSubList3>(std::array<uint8_t, 3>{1, 0, 0}, nullptr);
  TSubList3& second = root.AddNew<TSubList3>(std::array<uint8_t, 3>{2, 0, 0}, nullptr);
  first.AddKeyed(Leaf3(7, 7, 7, "first.777"));
  first.AddKeyed(Leaf3(8, 8, 8, "first.888"));
  second.AddKeyed(Leaf3(7, 7, 7, "second.777"));
  // A sublist whose children have other-sized keys is not searched.
  TSubList3& odd = root.AddNew<TSubList3>(std::array<uint8_t, 3>{3, 0, 0}, nullptr);
  odd.AddKeyed(std::make_unique<TLeaf4>(std::array<uint8_t, 4>{9, 9, 9, 9}, "odd", nullptr));

  const uint8_t k777[3] = {7, 7, 7};
  const uint8_t k888[3] = {8, 8, 8};
  const uint8_t k999[4] = {9, 9, 9, 9};
  const uint8_t k200[3] = {2, 0, 0};
  // A shallow search compares only the root's own children, whose keys are 1, 2 and 3 followed by
  // zeros.
  EXPECT_EQ(nullptr, root.Find(k777, false));
  // A match among the root's own children is enough; a deep search can return a sublist as well as
  // a leaf.
  EXPECT_EQ(&second, root.Find(k200, true));
  // Both sublists hold this key, and the one added later wins.
  EXPECT_EQ("second.777", static_cast<TLeaf3*>(root.Find(k777, true))->Name());
  // The search moves on to the earlier sublist when the later ones have no match.
  EXPECT_EQ("first.888", static_cast<TLeaf3*>(root.Find(k888, true))->Name());
  // The key is present in odd, but a search that started with three-byte keys passes over a
  // sublist whose children have four-byte ones.
  EXPECT_EQ(nullptr, root.Find(k999, true));
}

// The merge's shape: a sorted integer list of groups, each an integer node
// holding integer children.
TEST(KeyedListTest, DeepFindIntThroughIntegerNodes) {
  TObjectComChaveIntList days(true, true);
  // This class has an integer key and also takes children, whereas a TObjectComChaveInt refuses
  // them with 4410.2. Adding 200 before 100 lets the index check below show that the groups are
  // sorted.
  TNoDeArvoreComChaveInt& late = days.AddNew<TNoDeArvoreComChaveInt>(200);
  TNoDeArvoreComChaveInt& early = days.AddNew<TNoDeArvoreComChaveInt>(100);
  early.AddKeyed(std::make_unique<TObjectComChaveInt>(150));
  late.AddKeyed(std::make_unique<TObjectComChaveInt>(250));
  EXPECT_EQ(&early, &days.ItemsInt(0));
  EXPECT_EQ(&late, days.FindInt(200, false));
  // 150 is the key of a grandchild, which a shallow search does not reach.
  EXPECT_EQ(nullptr, days.FindInt(150, false));
  // Fatal on null, because the next line uses the result as a pointer.
  ASSERT_NE(nullptr, days.FindInt(150, true));
  // The parent tells which group the child was found in, so the day can be recovered from the
  // found node.
  EXPECT_EQ(&early, days.FindInt(150, true)->Parent());
  EXPECT_EQ(&late, days.FindInt(250, true)->Parent());
}

}  // namespace
}  // namespace vt
