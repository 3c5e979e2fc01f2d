#include "runtime/folder_names.h"

#include <algorithm>
#include <utility>

namespace vt {

namespace {

std::string LowerCase(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return name;
}

}  // namespace

TFolderNames::TFolderNames(std::shared_ptr<const platform::Directory> folder)
    : folder_(std::move(folder)) {}

void TFolderNames::List() {
  // The stamp is taken first: a change during the listing shows at the
  // next question.
  stamp_ = platform::ChangeStampOf(*folder_);
  std::vector<std::string> names;
  platform::ListOrdinaryFiles(*folder_, names);
  spellings_.clear();
  for (std::string& name : names) spellings_[LowerCase(name)].push_back(std::move(name));
  listed_ = true;
  ++listings_;
}

bool TFolderNames::Holds(const std::string& name) {
  if (!listed_ || (stamp_.known && !(platform::ChangeStampOf(*folder_) == stamp_))) List();
  const auto found = spellings_.find(LowerCase(name));
  if (found == spellings_.end()) return false;
  std::vector<std::string>& spellings = found->second;
  // Only what is still there counts (a link counts: the listing found its
  // target an ordinary file).
  std::erase_if(spellings, [this](const std::string& spelling) {
    platform::PathInfo info;
    return platform::StatAt(*folder_, spelling, info) != 0 || info.directory;
  });
  return !spellings.empty();
}

void TFolderNames::Added(const std::string& name) {
  if (!listed_) return;  // the first question lists the folder as it is then
  std::vector<std::string>& spellings = spellings_[LowerCase(name)];
  if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) {
    spellings.push_back(name);
  }
  if (stamp_.known) stamp_ = platform::ChangeStampOf(*folder_);
}

}  // namespace vt
