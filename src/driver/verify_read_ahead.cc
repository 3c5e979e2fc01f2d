#include "driver/verify_read_ahead.h"

#include <algorithm>

namespace vt {

namespace {

// How far ahead the workers may run, in files per worker: enough that none
// waits for the pass, small enough that a file is fetched only a moment
// before its turn.
constexpr size_t kWindowPerThread = 4;
constexpr size_t kMinWindow = 16;

// What the workers read: their own copy of the names and a share of the
// directory handle, so a worker that outlives the pass touches nothing of it.
struct FetchContext {
  std::shared_ptr<const platform::Directory> dir;
  std::vector<std::string> names;
};

}  // namespace

int ChooseReadAheadThreads(TRunRecord& record) {
  const int forced = record.settings.readAheadThreads;
  if (forced != kReadAheadAutomatic) return forced;
  if (!record.AuditedDirectoryOnNetwork()) return 0;
  const int suited = record.AuditedDirectorySuitedRequests();
  return suited > 0 ? std::min(suited, kMaxReadAheadThreads) : kNetworkReadAheadThreads;
}

bool ReadAheadAdapts(TRunRecord& record) {
  // A share whose client is known to suit one count keeps it: the tuner
  // would pay for each count it tries there.
  return record.settings.readAheadThreads == kReadAheadAutomatic &&
         record.AuditedDirectoryOnNetwork() && record.AuditedDirectorySuitedRequests() == 0;
}

bool FetchFileEnds(const platform::Directory& dir, const std::string& name, TFileEnds& ends) {
  platform::File file;
  if (platform::OpenFileAt(dir, name, platform::Access::kRead, platform::Share::kExclusive,
                           platform::Disposition::kOpenExisting, file) != 0) {
    return false;
  }
  // The same reads as the pass's own (verify.cc), answering failures
  // instead of raising them.
  size_t read = 0;
  if (file.Read(ends.sobRecord.data(), ends.sobRecord.size(), read) != 0) return false;
  ends.size = file.SizeAtOpen();
  if (ends.size >= int64_t(kEobTrailerSize)) {
    uint8_t bytes[kEobTrailerSize] = {};
    if (file.ReadAt(ends.size - int64_t(kEobTrailerSize), bytes, kEobTrailerSize, read) != 0) {
      return false;
    }
    ends.trailer = DecodeEobTrailer(bytes);
    ends.lastByte = bytes[kEobTrailerSize - 1];
  } else if (ends.size > 0) {
    if (file.ReadAt(ends.size - 1, &ends.lastByte, 1, read) != 0) return false;
  }
  file.Close();
  return true;
}

TFileEndsReadAhead::TFileEndsReadAhead(std::shared_ptr<const platform::Directory> directory,
                                       const TCatalogue& catalogue, int threads, bool adaptive) {
  if (threads <= 0 || catalogue.count <= 0) return;
  auto context = std::make_shared<FetchContext>();
  context->dir = std::move(directory);
  context->names.reserve(size_t(catalogue.count));
  for (int32_t i = 0; i < catalogue.count; ++i) {
    context->names.emplace_back(catalogue.FileName(catalogue.entries[size_t(i)]));
  }
  const size_t window = std::max(kMinWindow, kWindowPerThread * size_t(threads));
  ahead_ = std::make_unique<OrderedReadAhead<TFileEnds>>(
      size_t(catalogue.count), threads, window,
      [context](size_t index, TFileEnds& ends) {
        return FetchFileEnds(*context->dir, context->names[index], ends);
      },
      adaptive);
}

int TFileEndsReadAhead::ActiveWorkers() const {
  return ahead_ != nullptr ? ahead_->ActiveWorkers() : 0;
}

bool TFileEndsReadAhead::Take(int32_t index, TFileEnds& ends) {
  return ahead_ != nullptr && index >= 0 && ahead_->Take(size_t(index), ends);
}

}  // namespace vt
