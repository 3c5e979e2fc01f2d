#include "driver/verify.h"

#include <cstring>
#include <functional>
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
constexpr size_t kNameColumnWidth = 25;
constexpr size_t kBlankWidth = 79;
const std::string kBlankLine(kBlankWidth, ' ');
// Erases the line a file was shown on: back to its start, blanks, back again.
const std::string kEraseLine = "\r" + kBlankLine + "\r";

// The chain being walked.
struct TChainState {
  TChainKey key;
  bool gapOpen = false;
  TMoment lastEnd = NullMoment;
  bool first = false;
};

// No real chain has this key, so the first entry always starts a chain.
constexpr TChainKey kNoChain{0xFE, 0xFE, 0xFE};

// One run of the pass: its console output, and where it notes what it finds.
// Console pieces are gathered and written at most every kFlushIntervalMs,
// after the file being judged, so that a person watching still sees the files
// go by; also once kFlushBytes have gathered, so that the buffer stays small
// and warm in the cache (a fast run would otherwise gather its whole output,
// growing a buffer of fresh pages as it goes); also before a wait for a busy
// file, so that the screen shows which file is waited for, and when a failure
// leaves the pass (the destructor). The bytes are the same as piece by piece.
class TVerifyPass {
 public:
  TVerifyPass(const TRunSettings& settings, TRunRecord& record)
      : settings_(settings), record_(record) {}
  ~TVerifyPass() { Flush(); }
  TVerifyPass(const TVerifyPass&) = delete;
  TVerifyPass& operator=(const TVerifyPass&) = delete;

  void Run(TCatalogue& catalogue);

 private:
  static constexpr uint32_t kFlushIntervalMs = 100;
  static constexpr size_t kFlushBytes = size_t(64) << 10;

  void Write(std::string_view text) {
    PayOwed();
    pending_ += text;
  }
  // The entry's name column and span ("  START -> END"): written at once, or
  // with -QUIET owed until something shows them (a finding, a flush before
  // a wait), so that an entry the screen never shows is never formatted.
  // `eraseFirst`: the line before is erased first (kEraseLine), in the
  // same append.
  void WriteNameColumn(const TBglEntry& entry, bool eraseFirst = false);
  void WriteSpan(const TBglEntry& entry);
  // Whether the entry's listed name is its name's text (the scan's
  // listedIsText); the listed name is then in listedName_.
  bool NameIsListedText(const TBglEntry& entry);
  void PayOwed();
  // A finding shown after the entry's name on the console, and noted.
  void WriteFinding(const std::string& finding) {
    Write("  " + finding);
    record_.Finding(current_, finding);
    entryHasFinding_ = true;
  }
  void StartQuietEntry() {
    entryStart_ = pending_.size();
    entryShown_ = false;
    entryHasFinding_ = false;
  }
  void EndQuietEntry() {
    if (!entryHasFinding_) {
      owedName_ = owedSpan_ = false;
      pending_.resize(entryStart_);
      if (entryShown_) Write(kEraseLine);
    }
    entryStart_ = std::string::npos;
  }
  void Flush();
  // After each file. When this thread read the file itself, the tick at the
  // start of that read serves as the time (one clock read less per file; the
  // judging after it takes microseconds); a tick from before the last flush
  // counts as not due.
  void FlushIfDue() {
    if (pending_.size() >= kFlushBytes) {
      Flush();
      return;
    }
    const uint32_t now = readThisFile_ ? platform::LastCallStartTick() : platform::TickCount();
    if (int32_t(now - lastFlushTick_) >= int32_t(kFlushIntervalMs)) Flush();
  }
  void ReportOpenGap(TChainState& state);
  void WriteChainHeader(const TChainKey& key);
  // `eraseLine`: the line before is erased before the entry's name.
  bool VerifyEntry(const platform::Directory& dir, TCatalogue& catalogue, TBglEntry& entry,
                   TChainState& state, TFileEndsReadAhead& readAhead, bool eraseLine);

  const TRunSettings& settings_;
  TRunRecord& record_;
  std::string pending_;
  uint32_t lastFlushTick_ = 0;
  int32_t current_ = -1;  // the entry being verified
  // With -QUIET an entry's text is held back until its verdict and dropped
  // when the entry had no finding. Only a wait for a busy file writes part of
  // it early; that part is then erased.
  size_t entryStart_ = std::string::npos;  // the entry's text in pending_ starts here
  bool entryShown_ = false;
  bool entryHasFinding_ = false;
  std::string fileName_;       // the name of the file being read
  bool readThisFile_ = false;  // the file's ends were read on this thread, not ahead
  const std::function<void()> flushBeforeWait_ = [this] { Flush(); };
  const TBglEntry* owedEntry_ = nullptr;
  bool owedName_ = false;
  bool owedSpan_ = false;
  const TCatalogue* catalogue_ = nullptr;
  std::string_view listedName_;
  // The end of the last span written, and its text: the next file's start.
  TMoment lastSpanEnd_ = NullMoment;
  char lastSpanEndText_[kMomentTextMax] = {};
};

void TVerifyPass::WriteNameColumn(const TBglEntry& entry, bool eraseFirst) {
  if (entryStart_ != std::string::npos) {
    owedEntry_ = &entry;
    owedName_ = true;
    return;
  }
  // Put together on the stack and appended at once: every file's line
  // comes here. A name's text always fits the column.
  static_assert(kBglInfoTextMax <= kNameColumnWidth);
  constexpr size_t kErase = kBlankWidth + 2;  // kEraseLine's length
  char line[kErase + kNameColumnWidth];
  char* const column = eraseFirst ? line + kErase : line;
  if (eraseFirst) std::memcpy(line, kEraseLine.data(), kErase);
  if (NameIsListedText(entry)) {
    // Fixed lengths: a few stores rather than calls.
    std::memcpy(column, listedName_.data(), kListedTextLength);
    std::memset(column + kListedTextLength, ' ', kNameColumnWidth - kListedTextLength);
  } else {
    char* const end = PutBglNameText(column, entry.name, false);
    std::memset(end, ' ', size_t(column + kNameColumnWidth - end));
  }
  pending_.append(line, size_t(column + kNameColumnWidth - line));
}

void TVerifyPass::WriteSpan(const TBglEntry& entry) {
  if (entryStart_ != std::string::npos) {
    owedEntry_ = &entry;
    owedSpan_ = true;
    return;
  }
  char span[2 + kMomentTextMax + 4 + kMomentTextMax];
  char* end = span;
  *end++ = ' ';
  *end++ = ' ';
  // A chain's file mostly starts where the one before ended.
  if (entry.sob.start == lastSpanEnd_ && lastSpanEnd_ > 0) {
    std::memcpy(end, lastSpanEndText_, kMomentTextMax);
    end += kMomentTextMax;
  } else {
    end = PutMomentText(end, entry.sob.start);
  }
  std::memcpy(end, " -> ", 4);
  end += 4;
  char* const endText = end;
  if (NameIsListedText(entry)) {
    end = PutMomentTextOfDigits(end, listedName_.data() + 4);
  } else {
    end = PutMomentText(end, entry.name.info.moment);
  }
  lastSpanEnd_ = entry.name.info.moment;
  if (end - endText == ptrdiff_t(kMomentTextMax)) {
    std::memcpy(lastSpanEndText_, endText, kMomentTextMax);
  } else {
    lastSpanEnd_ = NullMoment;
  }
  pending_.append(span, size_t(end - span));
}

bool TVerifyPass::NameIsListedText(const TBglEntry& entry) {
  if (!entry.listedIsText) return false;
  listedName_ = catalogue_->FileName(entry);
  return true;
}

void TVerifyPass::PayOwed() {
  if (!owedName_ && !owedSpan_) return;
  const size_t quietStart = entryStart_;
  entryStart_ = std::string::npos;  // written now, not owed again
  if (owedName_) {
    owedName_ = false;
    WriteNameColumn(*owedEntry_);
  }
  if (owedSpan_) {
    owedSpan_ = false;
    WriteSpan(*owedEntry_);
  }
  entryStart_ = quietStart;
}

void TVerifyPass::Flush() {
  PayOwed();
  lastFlushTick_ = platform::TickCount();
  if (entryStart_ != std::string::npos) {
    entryShown_ = entryShown_ || pending_.size() > entryStart_;
    entryStart_ = 0;
  }
  if (pending_.empty()) return;
  ConsoleWrite(pending_);
  pending_.clear();
}

void TVerifyPass::ReportOpenGap(TChainState& state) {
  if (!state.gapOpen) return;
  record_.SetErrorsFound();
  Write("Gap not closed -> ERROR!!!");
  Write(kLineBreak);
}

void TVerifyPass::WriteChainHeader(const TChainKey& key) {
  Write(kLineBreak);
  Write("-- " + CountryText(key.country, 1) + " EX_TDD:" + IntText(key.tdd) + " " +
        std::string(1, LetterOfCode(key.letter)) + " (" + ChainKeyText(key) + ")");
  Write(kLineBreak);
}

std::string TddTextOf(const TBglName& name) {
  return name.tddGiven != 0 ? TddText(name.tdd) : std::string("none");
}

// Verifies one file; answers false when it is in error.
bool TVerifyPass::VerifyEntry(const platform::Directory& dir, TCatalogue& catalogue,
                              TBglEntry& entry, TChainState& state, TFileEndsReadAhead& readAhead,
                              bool eraseLine) {
  bool fileInError = false;
  WriteNameColumn(entry, eraseLine);

  TFileEnds ends;
  readThisFile_ = !readAhead.Take(current_, ends);
  if (readThisFile_) {
    // Its buffer serves every file; names mostly have one length, so
    // mostly copied over the last one.
    const std::string_view name = catalogue.FileName(entry);
    if (fileName_.size() == name.size()) {
      std::memcpy(fileName_.data(), name.data(), name.size());
    } else {
      fileName_.assign(name);
    }
    ends = ReadFileEnds(dir, fileName_, flushBeforeWait_);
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
    LogLine("DIVUREV TDD " + BglNameText(entry.name, true) + " peloNome:" + TddTextOf(entry.name) +
            " SOBV:" + TddTextOf(entry.sob.identity));
    fileInError = true;
  }

  if (!fileInError) {
    WriteSpan(entry);
    if (!state.first && MomentAfter(entry.sob.start, state.lastEnd)) {
      // lastEnd stays: the following files are tested against it until one
      // starts at or before it.
      WriteFinding("GAP!");
      record_.GapOpened(current_, state.lastEnd, entry.sob.start);
      Write(kLineBreak);
      state.gapOpen = true;
    } else {
      state.first = false;
      state.lastEnd = entry.name.info.moment;
      if (state.gapOpen) {
        WriteFinding("gap closed!");
        record_.GapsClosed(current_);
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

TFileEnds ReadEnds(TReadStream& stream) {
  TFileEnds ends;
  stream.Read(ends.sobRecord.data(), int64_t(ends.sobRecord.size()));
  // The file is locked exclusively, so its size is the one seen at the open.
  ends.size = stream.SizeAtOpen();
  if (ends.size >= int64_t(kEobTrailerSize)) {
    uint8_t bytes[kEobTrailerSize] = {};
    stream.ReadAt(ends.size - int64_t(kEobTrailerSize), bytes, int64_t(kEobTrailerSize));
    ends.trailer = DecodeEobTrailer(bytes);
    ends.lastByte = bytes[kEobTrailerSize - 1];
  } else if (ends.size > 0) {
    stream.ReadAt(ends.size - 1, &ends.lastByte, 1);
  }
  return ends;
}

}  // namespace

TFileEnds ReadFileEnds(const std::string& path, const std::function<void()>& beforeFirstWait) {
  TFileEnds ends;
  UseReadStream(
      path, [&ends](TReadStream& stream) { ends = ReadEnds(stream); }, beforeFirstWait);
  return ends;
}

TFileEnds ReadFileEnds(const platform::Directory& dir, const std::string& name,
                       const std::function<void()>& beforeFirstWait) {
  // The calls of ReadEnds, watched as one: every listed file comes here.
  TFileEnds ends;
  uint8_t trailer[kEobTrailerSize];
  platform::EndReads reads;
  reads.head = ends.sobRecord.data();
  reads.headSize = ends.sobRecord.size();
  reads.tail = trailer;
  reads.tailSize = sizeof(trailer);
  ReadEndsWaiting(dir, name, reads, beforeFirstWait);
  ends.size = reads.size;
  if (ends.size >= int64_t(kEobTrailerSize)) ends.trailer = DecodeEobTrailer(trailer);
  ends.lastByte = trailer[kEobTrailerSize - 1];
  return ends;
}

namespace {

void TVerifyPass::Run(TCatalogue& catalogue) {
  catalogue_ = &catalogue;
  // A flush's worth and the entry past it, at once rather than by doubling;
  // pages are only touched as text is gathered.
  if (catalogue.count > 0) pending_.reserve(kFlushBytes + kFlushBytes / 4);
  TChainState state;
  state.key = kNoChain;
  const std::shared_ptr<const platform::Directory> directory = record_.AuditedDirectory();
  const platform::Directory& dir = *directory;
  // Stops its workers when the pass ends, also when a failure leaves it.
  TFileEndsReadAhead readAhead(directory, catalogue, ChooseReadAheadThreads(record_),
                               ReadAheadAdapts(record_));
  Flush();

  for (int32_t i = 0; i < catalogue.count; ++i) {
    TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!ChainKeysEqual(entry.chainKey, state.key)) {
      ReportOpenGap(state);
      state = TChainState();
      state.key = entry.chainKey;
      state.first = true;
      if (settings_.listAll) WriteChainHeader(state.key);
    }
    const bool quiet = settings_.quiet;
    current_ = i;
    if (quiet) StartQuietEntry();

    // Without listAll each file's line is written over the one before.
    if (!VerifyEntry(dir, catalogue, entry, state, readAhead, !settings_.listAll && !quiet)) {
      WriteFinding("ERROR!");
      record_.InError(i);
      Write(kLineBreak);
      record_.SetErrorsFound();
    } else if (settings_.listAll) {
      Write(kLineBreak);
    }
    if (quiet) EndQuietEntry();
    FlushIfDue();
  }

  ReportOpenGap(state);
  Write("\r" + kBlankLine);
  Write(kLineBreak);
  Flush();
  record_.readAheadWorkers = readAhead.ActiveWorkers();
}

}  // namespace

void VerifyChains(TRunRecord& record) {
  TVerifyPass pass(record.settings, record);
  pass.Run(record.catalogue);
}

}  // namespace vt
