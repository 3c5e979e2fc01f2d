// The ordinary files one folder holds, found by name in any ASCII letter
// case, as a listing matched against the name would find them, at the cost
// of one listing for the whole run rather than one per name asked.
//
// The folder is listed at the first question; the run then tells what it
// creates there itself (Added). It is listed again only when the platform
// tells that the folder changed since (another process created, renamed or
// removed an entry: platform::ChangeStampOf); where the platform cannot tell,
// a file another process creates meanwhile is seen only under its exact
// name, by the caller's own look at that name. A name found in the listing
// is confirmed by one look at the file, so a file removed meanwhile does not
// count. The same listing gives the folder's other entries (the
// temporaries other runs may have left, folders, links to nothing) by
// their exact names. Not thread-safe: one thread asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vt {

class TFolderNames {
 public:
  explicit TFolderNames(std::shared_ptr<const platform::Directory> folder);

  // True when the folder holds an ordinary file (not hidden, not a folder,
  // not a device; a link to an ordinary file counts) whose name equals
  // `name` in any ASCII letter case. False also when it cannot be listed.
  bool Holds(const std::string& name);
  // The run has just created `name` in the folder: it is held from now on,
  // and the folder's change is the run's own.
  void Added(const std::string& name);
  // The entries other than ordinary files (platform::ListFolderFiles),
  // from the same listing; the folder is listed first when it was not yet.
  const std::vector<std::string>& Others();
  // False only when the folder held no entry `name` (exactly so spelled)
  // other than its ordinary files when it was last found unchanged, at the
  // last question (Holds): where the platform cannot tell changes, where
  // the folder could not be listed, or before the first question, true.
  bool MayHoldOther(const std::string& name) const;

  // True when these are the names of `folder` (the same object).
  bool Of(const platform::Directory& folder) const { return folder_.get() == &folder; }
  // Listings made so far (for tests).
  int Listings() const { return listings_; }

 private:
  void List();
  void Index(uint32_t name);

  std::shared_ptr<const platform::Directory> folder_;
  bool listed_ = false;
  bool listedWhole_ = false;  // the last listing did not fail
  int listings_ = 0;
  platform::ChangeStamp stamp_;
  // The names as listed (several spellings of one name on a file system
  // that tells letter cases apart), those found gone marked, and an open-
  // addressing table of their places by a hash of the lower-case name: a
  // folder of thousands of files is indexed without an allocation per name.
  std::vector<std::string> names_;
  std::vector<bool> gone_;
  std::vector<std::string> others_;
  std::vector<uint32_t> slots_;  // kEmptySlot, or a place in names_
};

}  // namespace vt
