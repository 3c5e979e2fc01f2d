// Retention ahead of its report: on a network share every move and delete is
// a round trip, so worker threads make one attempt at each removal a bounded
// window ahead of the file being reported. Retention still goes through the
// files in catalogue order on its own thread: a file whose attempt succeeded
// is counted as removed; for one whose attempt failed, for any reason, it
// does the whole step itself at its turn, exactly as without workers.
//
// A move goes ahead only into a month folder known to be there (a move into
// it succeeded, or retention created it): the first file of each month is
// moved by retention itself, and the workers' moves into that month wait
// until it is done. So a missing folder is still created only when that
// first move fails, and each file costs the calls it costs without workers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/read_ahead.h"

namespace vt {

// One file retention removes.
struct TPlannedRemoval {
  std::string fileName;
  // For a move: the month folder ("201011") and the file's name inside the
  // audited directory ("201011/NAME"). Both empty for a delete.
  std::string folder;
  std::string target;
};

// What the workers share (retention_ahead.cc).
struct TRemovalsAheadState;

// Made, used and destroyed by retention's thread; the workers stop when it
// is destroyed (or at any exit).
class TRemovalsAhead {
 public:
  // `directory` is the audited directory, ending with its separator, and
  // `dir` the run's handle of it, shared with the workers (it outlives
  // them). `threads` 0: no worker; every Take answers false.
  TRemovalsAhead(const std::string& directory, std::shared_ptr<const platform::Directory> dir,
                 std::vector<TPlannedRemoval> removals, int threads);
  ~TRemovalsAhead();
  TRemovalsAhead(const TRemovalsAhead&) = delete;
  TRemovalsAhead& operator=(const TRemovalsAhead&) = delete;

  // Whether a worker removed the file of `index` (asked in order 0, 1, 2, ...);
  // false when retention must do the step itself.
  bool Take(size_t index);
  // Retention is done with `index` (removed by a worker or by its own step);
  // `folderThere`: its month folder is known to be there now. Called once per
  // index, in order, before the next Take.
  void Finished(size_t index, bool folderThere);

 private:
  std::shared_ptr<TRemovalsAheadState> shared_;
  std::unique_ptr<OrderedReadAhead<bool>> ahead_;
};

}  // namespace vt
