// One source file as the merge meets it: opened for reading (with the wait
// of OpenReadStream, which ends the run with exit code 4453 when the file
// stays unavailable), its SOB record and size checked against what the
// verification pass recorded. Shared by the writer, its dry-run check and the
// check of an existing merged file.
#pragma once

#include <cstdint>
#include <memory>

#include "merge/merged.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"

namespace vt {

// A source open for reading, closed when this goes.
struct TOpenSource {
  TOpenSource(const platform::Directory& directory, const TMergeFile& source)
      : stream(OpenReadStream(directory, source.fileName)) {}
  ~TOpenSource() { CloseReadStream(stream); }
  TOpenSource(const TOpenSource&) = delete;
  TOpenSource& operator=(const TOpenSource&) = delete;
  std::unique_ptr<TReadStream> stream;
};

// `held` when the caller holds it open, else `path` opened now.
std::shared_ptr<const platform::Directory> HeldOrOpened(
    const std::shared_ptr<const platform::Directory>& held, const std::string& path);
// Whether the merge folder `mergeDir` holds an ordinary file named `name` in
// any letter case: by the run's names of it when `access` has them, else by
// listing it now.
bool MergeFolderHolds(const TMergeAccess& access, const platform::Directory& mergeDir,
                      const std::string& name);

// Reads the source's SOB record from the start of `stream` and checks its
// tag, its header and the file's size against what the verification pass
// recorded. Answers kMergeOk, with the stream at the payload, or the writer's
// code; for a size that differs, `size` gets the size found.
int32_t CheckSource(TReadStream& stream, const TMergeFile& source, int64_t& size);
// True when a source of `size` bytes holds the recorded payload between its
// SOB record and an end marker: the one-byte old form or the trailer.
bool SourceSizeAsRecorded(const TMergeFile& source, int64_t size);
// The same check on a SOB record already read (kSobRecordSize bytes) and the
// size its open saw.
int32_t CheckSourceRecord(const uint8_t* record, int64_t sizeAtOpen, const TMergeFile& source,
                          int64_t& size);

}  // namespace vt
