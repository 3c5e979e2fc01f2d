// Keyed ordered lists (legacy TNoDeArvoreComChave, TObjectComChave,
// TObjectComChaveList, TObjectComChaveIntList): lists whose children are found
// by a fixed-size key.
//
// Every list is itself a node, so lists nest into a tree. Each list keeps its
// children either in strictly ascending key order (halving search, with the
// last key checked first so that ascending additions cost one comparison) or
// in insertion order (linear search). Keys are compared in place through
// KeyPtr(), never copied.
//
// Ownership is fixed when a list is built:
//  - an owning list takes its children by std::unique_ptr (AddKeyed,
//    ReplaceAt); a child that is replaced leaves the list destroyed, and the
//    list destroys its remaining children, last index first, when it dies;
//  - a non-owning list takes its children by reference; it never destroys
//    them, and the caller keeps each child alive while it is in the list.
// Handing a list the wrong kind (a unique_ptr to a non-owning list, a
// reference to an owning one) is a failure.
//
// Every failure is a vt::TFailure; nothing here catches one.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vt {

// Result codes of ValidateChild.
constexpr int kKeySizeDiffers = 4416;  // child's TC() differs from the list's FTCF
constexpr int kNotIntegerNode = 4417;  // child of an integer list is not an integer node

// Base of the family: a list of keyed children that is a keyed node itself.
// TC() and KeyPtr() (this node's own key) are left to subclasses; the
// children's keys are compared as FTCF raw bytes, lexicographically unsigned.
class TNoDeArvoreComChave {
 public:
  // No parent, owns its items, not sorted.
  TNoDeArvoreComChave();
  TNoDeArvoreComChave(bool ownsItems, bool sorted);
  virtual ~TNoDeArvoreComChave();

  TNoDeArvoreComChave(const TNoDeArvoreComChave&) = delete;
  TNoDeArvoreComChave& operator=(const TNoDeArvoreComChave&) = delete;

  // Name of the most derived class, as used in failure messages.
  virtual const char* ClassName() const { return "TNoDeArvoreComChave"; }

  // 0 when `obj` may be a child of this list, else an error number (4416).
  // The first child checked fixes FTCF to its TC(). With `raiseOnError` a
  // 4416 is written to the run log and raised.
  virtual int ValidateChild(const TNoDeArvoreComChave& obj, bool raiseOnError);
  // Compare the children's keys at `a` and `b`; FTCF must be fixed
  // ("4411 FTCF not yet defined" / "4412 FTCF not yet defined").
  virtual bool KeyLess(const void* a, const void* b) const;
  virtual bool KeyEqual(const void* a, const void* b) const;
  // Size in bytes and address of this node's own key.
  virtual int32_t TC() const = 0;
  virtual const void* KeyPtr() const = 0;

  // Adds a child at its key position and answers that position. A child whose
  // key equals an existing child's key takes that child's place. Answers -1,
  // changing nothing, for a node that this list already took. Fails with
  // "4421" for no node and "4422" for a node that another list took. On -1
  // and "4422" a unique_ptr is released rather than destroying a node that a
  // list holds.
  int AddKeyed(std::unique_ptr<TNoDeArvoreComChave> obj);  // owning lists
  int AddKeyed(TNoDeArvoreComChave& obj);                  // non-owning lists

  // Builds a T and adds it to this owning list; answers the new child. This is
  // how a node is built into a parent: a constructor cannot add the node it
  // builds, since its base part cannot yet reach the derived key.
  template <class T, class... Args>
  T& AddNew(Args&&... args) {
    auto node = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *node;
    AddKeyed(std::move(node));
    return ref;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  bool OwnsItems() const { return ownsItems_; }
  bool Sorted() const { return FSorted; }
  // Key size of the children; 0 until the first child fixes it.
  int32_t TCF() const { return FTCF; }
  // The list that took this node, or null. Kept even after the node was
  // replaced in that list.
  TNoDeArvoreComChave* Parent() const { return FParent; }

  int First() const { return 0; }
  int Last() const { return Count() - 1; }
  // The child at `i`; fails with "list index out of bounds (i)" outside
  // 0..Count()-1.
  TNoDeArvoreComChave& Items(int i) const;
  // Puts `obj` at `i`. An owning list destroys the child it replaces. The
  // parent of `obj` is not touched and the key order is not checked.
  void ReplaceAt(int i, std::unique_ptr<TNoDeArvoreComChave> obj);  // owning lists
  void ReplaceAt(int i, TNoDeArvoreComChave& obj);                  // non-owning lists

  // Position of the key at `key`: with `exact` the index of the child with
  // that key or -1; without, the index at which such a child belongs.
  int IndexOfKey(const void* key, bool exact) const;
  // The child whose key equals the bytes at `key`, or null. With `deep` the
  // children's subtrees are searched too, last child first, each with the
  // same key address; a child is searched only when child.ValidateChild(child,
  // false) accepts it, which fixes the FTCF of a still-empty child.
  TNoDeArvoreComChave* Find(const void* key, bool deep);

 protected:
  // Body of AddKeyed. `owner` holds `obj` when it came by unique_ptr, else is
  // null. Leaf classes override it to refuse children.
  virtual int AddKeyedNode(TNoDeArvoreComChave* obj, std::unique_ptr<TNoDeArvoreComChave>* owner);

 private:
  // Deletes only for an owning list.
  struct TItemDeleter {
    bool owns = true;
    void operator()(TNoDeArvoreComChave* node) const;
  };
  using TItemPtr = std::unique_ptr<TNoDeArvoreComChave, TItemDeleter>;

  void CheckIndex(int i) const;
  void CheckOwnership(bool byUniquePtr, const char* operation) const;
  void InsertAt(int i, TItemPtr item);
  void PutAt(int i, TItemPtr item);
  TItemPtr Hold(TNoDeArvoreComChave* obj, std::unique_ptr<TNoDeArvoreComChave>* owner);

  TNoDeArvoreComChave* FParent = nullptr;
  bool FSorted;
  int32_t FTCF = 0;
  bool ownsItems_;
  std::vector<TItemPtr> items_;
};

// A keyed leaf: has a key (TC() and KeyPtr() from the subclass) and sits in a
// byte-keyed list, but takes no children ("4410.1").
class TObjectComChave : public TNoDeArvoreComChave {
 public:
  using TNoDeArvoreComChave::TNoDeArvoreComChave;
  const char* ClassName() const override { return "TObjectComChave"; }

 protected:
  int AddKeyedNode(TNoDeArvoreComChave* obj, std::unique_ptr<TNoDeArvoreComChave>* owner) override;
};

// A byte-keyed container with no key of its own, usable as it is (a root, or
// a member list). TC() and KeyPtr() fail ("TObjectComChaveList.TC: no key"),
// so it cannot be a child; a subclass that nests it supplies both.
class TObjectComChaveList : public TNoDeArvoreComChave {
 public:
  using TNoDeArvoreComChave::TNoDeArvoreComChave;
  const char* ClassName() const override { return "TObjectComChaveList"; }
  int32_t TC() const override;
  const void* KeyPtr() const override;
};

// A node with a 32-bit signed key (FKey) whose children are integer nodes,
// ordered by signed value. TC() fails ("TNDACCI/TOCCI.TC"): an integer node
// cannot sit in a byte-keyed list.
class TNoDeArvoreComChaveInt : public TNoDeArvoreComChave {
 public:
  // No parent, owns its items, sorted.
  explicit TNoDeArvoreComChaveInt(int32_t key);
  TNoDeArvoreComChaveInt(int32_t key, bool ownsItems, bool sorted);

  const char* ClassName() const override { return "TNoDeArvoreComChaveInt"; }

  // 0 for an integer node; else 4417, raised ("TOCCIL.TTCEOC error:...") with
  // `raiseOnError`, not logged.
  int ValidateChild(const TNoDeArvoreComChave& obj, bool raiseOnError) override;
  bool KeyLess(const void* a, const void* b) const override;
  bool KeyEqual(const void* a, const void* b) const override;
  int32_t TC() const override;
  const void* KeyPtr() const override { return &FKey; }

  int32_t Key() const { return FKey; }
  // Items(i) as an integer node; fails when that child is not one.
  TNoDeArvoreComChaveInt& ItemsInt(int i) const;
  // Find with the address of `value`; null when nothing matches.
  TNoDeArvoreComChaveInt* FindInt(int32_t value, bool deep);

 protected:
  int32_t FKey;
};

// An integer-keyed leaf: takes no children ("4410.2").
class TObjectComChaveInt : public TNoDeArvoreComChaveInt {
 public:
  using TNoDeArvoreComChaveInt::TNoDeArvoreComChaveInt;
  const char* ClassName() const override { return "TObjectComChaveInt"; }

 protected:
  int AddKeyedNode(TNoDeArvoreComChave* obj, std::unique_ptr<TNoDeArvoreComChave>* owner) override;
};

// An integer-keyed container with key 0.
class TObjectComChaveIntList : public TNoDeArvoreComChaveInt {
 public:
  TObjectComChaveIntList(bool ownsItems, bool sorted)
      : TNoDeArvoreComChaveInt(0, ownsItems, sorted) {}
  const char* ClassName() const override { return "TObjectComChaveIntList"; }
};

}  // namespace vt
