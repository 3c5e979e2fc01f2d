#include "merge/source_read_ahead.h"

#include <algorithm>

#include "bgl/bgl_layout.h"
#include "merge/merged_source.h"

namespace vt {

namespace {

// Sources fetched ahead per worker: enough that none waits for the writer.
constexpr size_t kWindowPerThread = 2;

// What the workers read: their own copy of the sources, and the directory
// they share with the writer, so a worker that outlives the merge touches
// nothing of it.
struct SourceFetchContext {
  std::shared_ptr<const platform::Directory> dir;
  std::vector<TMergeFile> sources;
};

}  // namespace

bool FetchSource(const platform::Directory& dir, const TMergeFile& source,
                 TFetchedSource& fetched) {
  if (source.payloadLength < 0 || source.payloadLength > kMaxFetchedPayload) return false;
  platform::File file;
  if (platform::OpenFileAt(dir, source.fileName, platform::Access::kRead,
                           platform::Share::kExclusive, platform::Disposition::kOpenExisting,
                           file) != 0) {
    return false;
  }
  // Of a source of another size than the recorded one only the record is
  // read: the writer's check refuses it without opening it again.
  fetched.size = file.SizeAtOpen();
  const bool sizeAsRecorded = SourceSizeAsRecorded(source, fetched.size);
  fetched.bytes.assign(kSobRecordSize + (sizeAsRecorded ? size_t(source.payloadLength) : 0), 0);
  size_t read = 0;
  if (file.Read(fetched.bytes.data(), fetched.bytes.size(), read) != 0) return false;
  // A record cut short reads as zeros beyond the end, as the writer's own
  // read does; a payload cut short is the writer's to find.
  if (sizeAsRecorded && read < fetched.bytes.size()) return false;
  return file.Close() == 0;
}

TSourceReadAhead::TSourceReadAhead(std::shared_ptr<const platform::Directory> directory,
                                   const std::vector<TMergeFile>& sources, int threads) {
  if (threads <= 0 || sources.empty()) return;
  auto context = std::make_shared<SourceFetchContext>();
  context->dir = std::move(directory);
  context->sources = sources;
  const int workers = std::min(threads, int(sources.size()));
  const size_t window = std::min(kMaxSourceWindow, kWindowPerThread * size_t(workers));
  ahead_ = std::make_unique<OrderedReadAhead<TFetchedSource>>(
      sources.size(), workers, window, [context](size_t index, TFetchedSource& fetched) {
        return FetchSource(*context->dir, context->sources[index], fetched);
      });
}

bool TSourceReadAhead::Take(size_t index, TFetchedSource& fetched) {
  return ahead_ != nullptr && ahead_->Take(index, fetched);
}

}  // namespace vt
