// Read-ahead for the verification pass: on a network share every file-system
// call is a round trip, so worker threads fetch what the pass reads from each
// file (its size, its first 51 bytes and its last 14) a bounded window ahead
// of the file being judged. The pass still judges every file in catalogue
// order on its own thread, from the fetched bytes when the fetch succeeded;
// when it failed for any reason (the file held, missing, not an ordinary
// file, an I/O error) the pass opens the file itself at its turn, with the
// wait, the exit code 4453 and the run error exactly as without read-ahead.
// A file fetched ahead is seen as it was when fetched, a short lead before
// its turn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/verify.h"
#include "record/catalogue.h"
#include "record/run_record.h"
#include "record/run_settings.h"
#include "runtime/read_ahead.h"

namespace vt {

// The workers used on a network share when -THREADS does not say.
inline constexpr int kNetworkReadAheadThreads = 32;
// The most workers -THREADS accepts.
inline constexpr int kMaxReadAheadThreads = 64;

// The workers for this run: the -THREADS number when given, otherwise
// kNetworkReadAheadThreads for a directory on a network file system (the
// count known to suit its client where one is: platform::SuitedRequestsInFlight)
// and 0 (the serial pass) on a local disk.
int ChooseReadAheadThreads(TRunRecord& record);
// True when the number of workers fetching at a time is found while the pass
// goes (TWorkerCountTuner): on a network file system without -THREADS, unless
// a count is known to suit its client. How
// many suit a share depends on its client; -THREADS:N forces N.
bool ReadAheadAdapts(TRunRecord& record);

// One non-blocking attempt to read the ends of the entry `name` of `dir`
// under the same exclusive open as the pass's own: false when the open or a
// read fails (nothing is reported). Any thread.
bool FetchFileEnds(const platform::Directory& dir, const std::string& name, TFileEnds& ends);

// The fetches of one verification pass. Made, used and destroyed by the
// pass's thread; the workers stop when it is destroyed (or at any exit).
class TFileEndsReadAhead {
 public:
  // `threads` 0: no worker; every Take answers false. `adaptive`: at most
  // `threads`, as many fetching at a time as suits the share.
  // The workers share `directory`, which outlives them.
  TFileEndsReadAhead(std::shared_ptr<const platform::Directory> directory,
                     const TCatalogue& catalogue, int threads, bool adaptive = false);
  // The workers fetching at a time now (0 without workers).
  int ActiveWorkers() const;

  // The ends of entry `index` (asked in order 0, 1, 2, ...): true when they
  // were fetched; false when the pass must read the file itself.
  bool Take(int32_t index, TFileEnds& ends);

 private:
  std::unique_ptr<OrderedReadAhead<TFileEnds>> ahead_;
};

}  // namespace vt
