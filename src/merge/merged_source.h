// One source file as the merge meets it: opened for reading (with the wait
// of OpenReadStream, which ends the run with exit code 4453 when the file
// stays unavailable, also when it goes after the open), its SOB record and size checked against what the
// verification pass recorded. Shared by the writer, its dry-run check and the
// check of an existing merged file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "merge/merged.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"

namespace vt {

// Opens the source for reading and runs `use` on it (UseReadStream: a source
// that goes between the open and a read is opened again within the same
// wait, and `use` runs again from the start).
inline void UseSource(const platform::Directory& directory, const TMergeFile& source,
                      const std::function<void(TReadStream&)>& use) {
  UseReadStream(directory, source.fileName, use);
}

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
