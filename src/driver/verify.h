// Chain verification pass: checks every file of the sorted catalogue against its
// own name and its neighbours in the chain, shows each file's span on the
// console, and stores what the merge needs (header, payload length).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bgl/bgl_layout.h"
#include "platform/platform.h"
#include "record/catalogue.h"
#include "record/run_record.h"
#include "record/run_settings.h"

namespace vt {

// What is read from the two ends of one file. Bytes the file does not have
// read as zeros (an empty file has tag 0).
struct TFileEnds {
  std::array<uint8_t, kSobRecordSize> sobRecord{};  // tag, then the header
  uint8_t lastByte = 0;
  TEobTrailer trailer;  // the last 14 bytes; zeros for a shorter file
  int64_t size = 0;
  uint8_t tag() const { return sobRecord[0]; }
};

// Opens `path` (UseReadStream: waits, exit code 4453 when it stays
// unavailable, also when it goes between the open and a read) and reads its
// first 51 and its last 14 bytes; the payload is never read.
TFileEnds ReadFileEnds(const std::string& path, const std::function<void()>& beforeFirstWait = {});
// The same for the entry `name` of an open directory.
TFileEnds ReadFileEnds(const platform::Directory& dir, const std::string& name,
                       const std::function<void()>& beforeFirstWait = {});

// The pass, over entries 0..count-1 in order. Console only (gathered, and
// written at least every 100 ms, before any wait and when a failure leaves
// the pass): per file the name column, the span "  <start> -> <end>" and the
// findings "  GAP!", "  gap closed!", "  TagInicial:#<n>", "  Name/SOB
// mismatch!", "  EOB error!", "  ERROR!"; per chain "Gap not closed ->
// ERROR!!!" when a gap stayed open. Without listAll each file's line is erased
// by the next one unless it ended with a line break; with listAll every chain
// gets a header line and every file a line of its own. With settings.quiet
// the text of a file without findings is left out (the erasing of the line
// before it too). A name/header mismatch
// also writes a "DIVUREV TDD " line to the run log. Files in error and gaps
// left open set the record's error flag. Sets sobHeader, sob and
// payloadLength of the record's catalogue entries (payloadLength only for
// files without error). Findings, errors and gaps also go to the record.
// Where ChooseReadAheadThreads (verify_read_ahead.h) gives workers, they
// fetch the files' ends ahead; every byte of output stays the same.
void VerifyChains(TRunRecord& record);

}  // namespace vt
