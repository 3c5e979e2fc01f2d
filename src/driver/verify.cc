#include "driver/verify.h"

#include <limits>
#include <memory>

#include "bgl/bgl_info.h"
#include "bgl/bgl_name.h"
#include "bgl/countries.h"
#include "driver/verify_read_ahead.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/run_log.h"

namespace vt {

namespace {

constexpr std::string_view kLineBreak = "\n";
constexpr int kNameColumnWidth = 25;
const std::string kBlankLine(79, ' ');

// The chain being walked.
struct TChainState {
  TChainKey key;
  bool gapOpen = false;
  TMoment lastEnd = NullMoment;
  bool first = false;
};

// No real chain has this key, so the first entry always starts a chain.
constexpr TChainKey kNoChain{0xFE, 0xFE, 0xFE};

// The pass's console output. Pieces are gathered and written at most every
// kFlushIntervalMs, after the file being judged, so that a person watching
// still sees the files go by; also before a wait for a busy file, so that the
// screen shows which file is waited for, and when a failure leaves the pass.
// The bytes are the same as piece by piece.
constexpr uint32_t kFlushIntervalMs = 100;
std::string pending;
uint32_t lastFlushTick = 0;

void Write(std::string_view text) { pending += text; }

// Where the pass notes what it finds about the entry being verified.
TRunRecord* notes = nullptr;
int32_t current = -1;

void Note(std::string_view finding) {
  if (notes != nullptr) notes->Finding(current, finding);
}

// A finding shown after the entry's name on the console, and noted.
void WriteFinding(const std::string& finding) {
  Write("  " + finding);
  Note(finding);
}

void Flush() {
  lastFlushTick = platform::TickCount();
  if (pending.empty()) return;
  ConsoleWrite(pending);
  pending.clear();
}

void FlushIfDue() {
  if (uint32_t(platform::TickCount() - lastFlushTick) >= kFlushIntervalMs) Flush();
}

// Writes what is gathered when the pass is left by a failure.
struct FlushOnExit {
  ~FlushOnExit() { Flush(); }
};

void ReportOpenGap(TChainState& state) {
  if (!state.gapOpen) return;
  SetErrorsFound();
  Write("Gap not closed -> ERROR!!!");
  Write(kLineBreak);
}

void WriteChainHeader(const TChainKey& key) {
  Write(kLineBreak);
  Write("-- " + CountryText(key.country, 1) + " EX_TDD:" + IntText(key.tdd) + " " +
        std::string(1, LetterOfCode(key.letter)) + " (" + ChainKeyText(key) + ")");
  Write(kLineBreak);
}

std::string TddTextOf(const TBglName& name) {
  return name.tddGiven != 0 ? TddText(name.tdd) : std::string("none");
}

// Verifies one file; answers false when it is in error.
bool VerifyEntry(const platform::Directory& dir, TCatalogue& catalogue, TBglEntry& entry,
                 TChainState& state, TFileEndsReadAhead& readAhead) {
  bool fileInError = false;
  Write(PadOrCut(BglNameText(entry.name, false), kNameColumnWidth));

  TFileEnds ends;
  if (!readAhead.Take(current, ends)) {
    ends = ReadFileEnds(dir, std::string(catalogue.FileName(entry)), Flush);
  }
  if (ends.tag() == kSobTag) {
    entry.sobHeader = DecodeSobHeader(ends.sobRecord.data() + 1);
    entry.sob = SobInfoOf(entry.sobHeader);
    if (entry.sob.magic != kSobMagic) fileInError = true;
  } else {
    fileInError = true;
    WriteFinding("TagInicial:#" + IntText(ends.tag()));
  }

  if (!fileInError && !SameIdentity(entry.name, entry.sob.identity)) {
    WriteFinding("Name/SOB mismatch!");
    LogLine("DIVUREV TDD " + BglNameText(entry.name, true) + " peloNome:" +
            TddTextOf(entry.name) + " SOBV:" + TddTextOf(entry.sob.identity));
    fileInError = true;
  }

  if (!fileInError) {
    Write("  " + MomentToText(entry.sob.start) + " -> " + MomentToText(entry.name.info.moment));
    if (!state.first && MomentAfter(entry.sob.start, state.lastEnd)) {
      // lastEnd stays: the following files are tested against it until one
      // starts at or before it.
      WriteFinding("GAP!");
      if (notes != nullptr) notes->GapOpened(current, state.lastEnd, entry.sob.start);
      Write(kLineBreak);
      state.gapOpen = true;
    } else {
      state.first = false;
      state.lastEnd = entry.name.info.moment;
      if (state.gapOpen) {
        WriteFinding("gap closed!");
        if (notes != nullptr) notes->GapsClosed(current);
        Write(kLineBreak);
        state.gapOpen = false;
      }
    }
  }

  if (!fileInError) {
    const int marker = EndMarkerLength(ends.size, ends.lastByte, ends.trailer);
    const int64_t payload = PayloadLength(ends.size, marker);
    // EndMarkerLength refuses a marker that reaches into the SOB record, so
    // the payload is never negative; a payload beyond 32 bits cannot be
    // carried and counts as a bad end too.
    if (marker == kNoValidEnd || payload > std::numeric_limits<int32_t>::max()) {
      WriteFinding("EOB error!");
      fileInError = true;
    } else {
      entry.payloadLength = int32_t(payload);
    }
  }
  return !fileInError;
}

}  // namespace

namespace {

TFileEnds ReadEnds(std::unique_ptr<TReadStream> stream) {
  TFileEnds ends;
  stream->Read(ends.sobRecord.data(), int64_t(ends.sobRecord.size()));
  // The file is locked exclusively, so its size is the one seen at the open.
  ends.size = stream->SizeAtOpen();
  if (ends.size >= int64_t(kEobTrailerSize)) {
    uint8_t bytes[kEobTrailerSize] = {};
    stream->ReadAt(ends.size - int64_t(kEobTrailerSize), bytes, int64_t(kEobTrailerSize));
    ends.trailer = DecodeEobTrailer(bytes);
    ends.lastByte = bytes[kEobTrailerSize - 1];
  } else if (ends.size > 0) {
    stream->ReadAt(ends.size - 1, &ends.lastByte, 1);
  }
  CloseReadStream(stream);
  return ends;
}

}  // namespace

TFileEnds ReadFileEnds(const std::string& path, const std::function<void()>& beforeFirstWait) {
  return ReadEnds(OpenReadStream(path, kOpenWaitSeconds, kOpenPollMs, beforeFirstWait));
}

TFileEnds ReadFileEnds(const platform::Directory& dir, const std::string& name,
                       const std::function<void()>& beforeFirstWait) {
  return ReadEnds(OpenReadStream(dir, name, kOpenWaitSeconds, kOpenPollMs, beforeFirstWait));
}

void VerifyChains(const TRunSettings& settings, TCatalogue& catalogue, TRunRecord* record) {
  notes = record;
  TChainState state;
  state.key = kNoChain;
  platform::Directory dir;
  dir.Open(settings.directory);  // one that cannot be opened is named by its path
  // Stops its workers when the pass ends, also when a failure leaves it.
  TFileEndsReadAhead readAhead(settings.directory, catalogue, ChooseReadAheadThreads(settings));
  FlushOnExit flushOnExit;
  Flush();

  for (int32_t i = 0; i < catalogue.count; ++i) {
    TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!ChainKeysEqual(entry.chainKey, state.key)) {
      ReportOpenGap(state);
      state = TChainState();
      state.key = entry.chainKey;
      state.first = true;
      if (settings.listAll) WriteChainHeader(state.key);
    }
    if (!settings.listAll) {
      Write("\r");
      Write(kBlankLine);
      Write("\r");
    }
    current = i;

    if (!VerifyEntry(dir, catalogue, entry, state, readAhead)) {
      WriteFinding("ERROR!");
      if (notes != nullptr) notes->InError(i);
      Write(kLineBreak);
      SetErrorsFound();
    } else if (settings.listAll) {
      Write(kLineBreak);
    }
    FlushIfDue();
  }

  ReportOpenGap(state);
  Write("\r" + kBlankLine);
  Write(kLineBreak);
  Flush();
  notes = nullptr;
}

}  // namespace vt
