/*
 * Implements a tree whose nodes are both keyed items and lists of keyed children, each list
 * holding its children in one vector of pointers. An addition settles whether the node already has
 * a parent, checks it against the list, then looks up its place by key and replaces or inserts
 * there. Additions and lookups share one position search that compares through virtual methods, so
 * the integer lists change the ordering without touching the search. In byte-keyed lists the first
 * child checked fixes the key size, which the comparisons need.
 */
#include "collections/keyed_list.h"

#include <cstring>
#include <string>

#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/run_log.h"

namespace vt {

void TNoDeArvoreComChave::TItemDeleter::operator()(TNoDeArvoreComChave* node) const {
  if (owns) delete node;
}

TNoDeArvoreComChave::TNoDeArvoreComChave() : TNoDeArvoreComChave(true, false) {}

TNoDeArvoreComChave::TNoDeArvoreComChave(bool ownsItems, bool sorted)
    : FSorted(sorted), ownsItems_(ownsItems) {}

// Popping one by one fixes the order of destruction, which the vector's own destructor does not
// promise.
TNoDeArvoreComChave::~TNoDeArvoreComChave() {
  // Children go from the last index to the first.
  while (!items_.empty()) items_.pop_back();
}

int TNoDeArvoreComChave::ValidateChild(const TNoDeArvoreComChave& obj, bool raiseOnError) {
  const int32_t tc = obj.TC();
  // Even a check with raiseOnError false fixes the size. After a first child with a 4-byte key,
  // one with an 8-byte key gets 4416.
  if (FTCF == 0) FTCF = tc;
  const int result = tc != FTCF ? kKeySizeDiffers : 0;
  if (result == kKeySizeDiffers && raiseOnError) {
    const std::string message = "TNDACC.GTCEOC tc diff error:" + IntText(result) +
                                " TCF:" + IntText(FTCF) + "/" + ClassName() +
                                " obj:" + IntText(tc) + "/" + obj.ClassName();
    LogLine(message);
    throw TFailure(message);
  }
  return result;
}

// A key size below 1 cannot be compared; it counts as not defined.
bool TNoDeArvoreComChave::KeyLess(const void* a, const void* b) const {
  // Without this check a size of 0 would make all keys equal, and a negative one would turn into a
  // huge length in the cast.
  if (FTCF <= 0) throw TFailure("4411 FTCF not yet defined");
  return std::memcmp(a, b, static_cast<size_t>(FTCF)) < 0;
}

bool TNoDeArvoreComChave::KeyEqual(const void* a, const void* b) const {
  if (FTCF <= 0) throw TFailure("4412 FTCF not yet defined");
  return std::memcmp(a, b, static_cast<size_t>(FTCF)) == 0;
}

int TNoDeArvoreComChave::AddKeyed(std::unique_ptr<TNoDeArvoreComChave> obj) {
  return AddKeyedNode(obj.get(), &obj);
}

int TNoDeArvoreComChave::AddKeyed(TNoDeArvoreComChave& obj) { return AddKeyedNode(&obj, nullptr); }

int TNoDeArvoreComChave::AddKeyedNode(TNoDeArvoreComChave* obj,
                                      std::unique_ptr<TNoDeArvoreComChave>* owner) {
  if (obj == nullptr) throw TFailure("4421");
  if (obj->FParent != nullptr) {
    // The node is held by the list that took it; the caller's unique_ptr
    // must not destroy it.
    if (owner != nullptr) owner->release();
    if (obj->FParent != this) throw TFailure("4422");
    return -1;
  }
  CheckOwnership(owner != nullptr, "AddKeyed");
  obj->FParent = this;
  // Must come before the key lookup: it fixes the FTCF that the byte comparisons rely on.
  ValidateChild(*obj, true);
  const int pos = IndexOfKey(obj->KeyPtr(), false);
  // The lookup may answer Count(), where there is no child to compare, so the range is tested
  // first. With sorted keys 10 and 30, adding 20 gives position 1 and inserts before 30; adding
  // another 30 also gives 1 but replaces.
  if (pos >= First() && pos <= Last() && KeyEqual(obj->KeyPtr(), Items(pos).KeyPtr())) {
    PutAt(pos, Hold(obj, owner));
  } else {
    InsertAt(pos, Hold(obj, owner));
  }
  return pos;
}

TNoDeArvoreComChave& TNoDeArvoreComChave::Items(int i) const {
  CheckIndex(i);
  return *items_[static_cast<size_t>(i)];
}

void TNoDeArvoreComChave::ReplaceAt(int i, std::unique_ptr<TNoDeArvoreComChave> obj) {
  CheckIndex(i);
  if (!obj) throw TFailure(std::string(ClassName()) + ".ReplaceAt: no object");
  CheckOwnership(true, "ReplaceAt");
  // Putting a child in its own place must not destroy it.
  if (items_[static_cast<size_t>(i)].get() == obj.get()) {
    obj.release();
    return;
  }
  PutAt(i, Hold(obj.get(), &obj));
}

void TNoDeArvoreComChave::ReplaceAt(int i, TNoDeArvoreComChave& obj) {
  CheckIndex(i);
  CheckOwnership(false, "ReplaceAt");
  // No test for the same child is needed here: a non-owning slot destroys nothing when it is
  // overwritten.
  PutAt(i, Hold(&obj, nullptr));
}

int TNoDeArvoreComChave::IndexOfKey(const void* key, bool exact) const {
  // An empty list answers before any comparison, so an unset FTCF does no harm here.
  if (Count() < 1) return exact ? -1 : 0;
  if (!FSorted) {
    for (int i = First(); i <= Last(); ++i) {
      if (KeyEqual(key, Items(i).KeyPtr())) return i;
    }
    return exact ? -1 : Count();
  }
  // Checking the last key first makes ascending additions cost one comparison.
  if (KeyLess(Items(Last()).KeyPtr(), key)) return exact ? -1 : Count();
  // The last key is not less than `key`, so hi always names a key not less
  // than it; the halving ends when mid stops moving, at the lower bound.
  int lo = First() - 1;
  int hi = Last();
  int mid = -1;
  int previous;
  do {
    previous = mid;
    // With keys 10, 20, 30, 40 and key 25, mid is 1 (20 is less, lo becomes 1), then 2 (30 is not,
    // hi becomes 2), then 2 again, which ends the loop. The answer is 2, or -1 with exact.
    mid = (lo + hi + 1) / 2;
    if (KeyLess(Items(mid).KeyPtr(), key)) {
      lo = mid;
    } else {
      hi = mid;
    }
  } while (mid != previous);
  if (!exact) return mid;
  return KeyEqual(Items(mid).KeyPtr(), key) ? mid : -1;
}

TNoDeArvoreComChave* TNoDeArvoreComChave::Find(const void* key, bool deep) {
  const int pos = IndexOfKey(key, true);
  // A match among the direct children wins over one deeper down.
  if (pos >= 0) return &Items(pos);
  if (deep) {
    for (int i = Last(); i >= First(); --i) {
      TNoDeArvoreComChave& child = Items(i);
      // In a byte-keyed child this compares the size of its children's keys with that of its own
      // key; on a difference its whole subtree is skipped.
      if (child.ValidateChild(child, false) != 0) continue;
      if (TNoDeArvoreComChave* found = child.Find(key, deep)) return found;
    }
  }
  return nullptr;
}

void TNoDeArvoreComChave::CheckIndex(int i) const {
  if (i < 0 || i >= Count()) {
    throw TFailure("list index out of bounds (" + IntText(i) + ")");
  }
}

void TNoDeArvoreComChave::CheckOwnership(bool byUniquePtr, const char* operation) const {
  if (byUniquePtr == ownsItems_) return;
  throw TFailure(std::string(ClassName()) + "." + operation +
                 (ownsItems_ ? ": the list owns its items, pass a std::unique_ptr"
                             : ": the list does not own its items, pass a reference"));
}

TNoDeArvoreComChave::TItemPtr TNoDeArvoreComChave::Hold(
    TNoDeArvoreComChave* obj, std::unique_ptr<TNoDeArvoreComChave>* owner) {
  // Releasing here leaves the node with a single owner, the returned pointer, whose deleter takes
  // over this list's ownership flag.
  if (owner != nullptr) obj = owner->release();
  return TItemPtr(obj, TItemDeleter{ownsItems_});
}

void TNoDeArvoreComChave::InsertAt(int i, TItemPtr item) {
  // Position Count() appends; otherwise the later children move up by one, so positions answered
  // earlier may no longer hold.
  items_.insert(items_.begin() + i, std::move(item));
}

void TNoDeArvoreComChave::PutAt(int i, TItemPtr item) {
  // The slot holds the new child before the old one is destroyed.
  TItemPtr old = std::move(items_[static_cast<size_t>(i)]);
  items_[static_cast<size_t>(i)] = std::move(item);
}

int TObjectComChave::AddKeyedNode(TNoDeArvoreComChave*, std::unique_ptr<TNoDeArvoreComChave>*) {
  throw TFailure("4410.1");
}

int32_t TObjectComChaveList::TC() const {
  // A byte-keyed list asks for TC() when it checks a new child, so adding this container to one
  // fails there.
  throw TFailure(std::string(ClassName()) + ".TC: no key");
}

const void* TObjectComChaveList::KeyPtr() const {
  throw TFailure(std::string(ClassName()) + ".KeyPtr: no key");
}

TNoDeArvoreComChaveInt::TNoDeArvoreComChaveInt(int32_t key)
    : TNoDeArvoreComChaveInt(key, true, true) {}

TNoDeArvoreComChaveInt::TNoDeArvoreComChaveInt(int32_t key, bool ownsItems, bool sorted)
    : TNoDeArvoreComChave(ownsItems, sorted), FKey(key) {}

int TNoDeArvoreComChaveInt::ValidateChild(const TNoDeArvoreComChave& obj, bool raiseOnError) {
  const int result =
      dynamic_cast<const TNoDeArvoreComChaveInt*>(&obj) != nullptr ? 0 : kNotIntegerNode;
  if (result != 0 && raiseOnError) {
    throw TFailure("TOCCIL.TTCEOC error:" + IntText(result) + " NDACC:" + obj.ClassName());
  }
  return result;
}

namespace {
int32_t LoadInt32(const void* p) {
  int32_t value;
  // Copying the bytes asks no alignment of the key address.
  std::memcpy(&value, p, sizeof value);
  return value;
}
}  // namespace

bool TNoDeArvoreComChaveInt::KeyLess(const void* a, const void* b) const {
  // Comparing raw bytes would not give numeric order: stored little-endian, 256 starts with byte 0
  // and would sort before 1.
  return LoadInt32(a) < LoadInt32(b);
}

bool TNoDeArvoreComChaveInt::KeyEqual(const void* a, const void* b) const {
  return LoadInt32(a) == LoadInt32(b);
}

int32_t TNoDeArvoreComChaveInt::TC() const { throw TFailure("TNDACCI/TOCCI.TC"); }

TNoDeArvoreComChaveInt& TNoDeArvoreComChaveInt::ItemsInt(int i) const {
  // The cast can fail because ReplaceAt puts a child in place without calling ValidateChild.
  auto* node = dynamic_cast<TNoDeArvoreComChaveInt*>(&Items(i));
  if (node == nullptr) {
    throw TFailure(std::string(ClassName()) + ".ItemsInt(" + IntText(i) + "): not an integer node");
  }
  return *node;
}

TNoDeArvoreComChaveInt* TNoDeArvoreComChaveInt::FindInt(int32_t value, bool deep) {
  return dynamic_cast<TNoDeArvoreComChaveInt*>(Find(&value, deep));
}

int TObjectComChaveInt::AddKeyedNode(TNoDeArvoreComChave*, std::unique_ptr<TNoDeArvoreComChave>*) {
  throw TFailure("4410.2");
}

}  // namespace vt
