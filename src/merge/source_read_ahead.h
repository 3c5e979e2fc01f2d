// Merge read-ahead: while the writer appends one source of a merged file,
// worker threads fetch the following sources (SOB record and payload, with
// the size the open saw) a bounded window ahead, each with one non-blocking
// open under the same exclusive hold as the writer's own open, and one read.
// On a network share every open and read is a round trip, so the writer then
// spends its time writing instead of waiting.
//
// A source whose size is not the recorded one is fetched as its SOB record
// only, for the writer's check to refuse. A fetch that fails for any reason
// (the file held, gone, a read error) and a source whose payload is larger
// than kMaxFetchedPayload leave the source to the writer, which opens it
// itself at its turn with its wait and its checks, so every code and log line
// stays what it is without workers.
// Memory: at most kMaxSourceWindow sources of at most kMaxFetchedPayload bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "merge/merged.h"
#include "platform/platform.h"
#include "runtime/read_ahead.h"

namespace vt {

// Larger payloads are copied by the writer in blocks, inside the kernel where
// it can.
inline constexpr int64_t kMaxFetchedPayload = 262144;
// Sources fetched ahead at most: with the payload bound, 8 MiB.
inline constexpr size_t kMaxSourceWindow = 32;

// One source as a worker read it.
struct TFetchedSource {
  std::vector<uint8_t> bytes;  // the SOB record followed by the payload
  int64_t size = 0;            // the file's size at the open
};

class TSourceReadAhead {
 public:
  // Fetches `sources` from `directory` with `threads` workers (none: every
  // Take answers false). The workers share the directory handle, which
  // outlives them.
  TSourceReadAhead(std::shared_ptr<const platform::Directory> directory,
                   const std::vector<TMergeFile>& sources, int threads);
  // Source `index` (taken in order); false when the writer must read it.
  bool Take(size_t index, TFetchedSource& fetched);

 private:
  std::unique_ptr<OrderedReadAhead<TFetchedSource>> ahead_;
};

// The worker's fetch of one source: one open, one read of the SOB record and
// payload (only the record when the size is not the recorded one), one
// close. False when any of them fails.
bool FetchSource(const platform::Directory& dir, const TMergeFile& source, TFetchedSource& fetched);

}  // namespace vt
