/*
 * Gives the fuzz targets their common ground: scratch directories, a silenced and redirected run,
 * a command line for the product, and readers that take files apart again to judge its output. A
 * target calls Begin first for each input, lays out its files with FreshDir and WriteFile, runs
 * the product and states what must hold through Check. A failed Check or an exit of the product
 * aborts the process, which libFuzzer reports as a crash.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "bgl/little_endian.h"
#include "platform/platform.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "support/temp_dir.h"

namespace vt::fuzz {

namespace {

// Every way the product ends the process passes here. The targets never give
// the product a reason to stop, so reaching this is a fault: abort, and the
// sanitizer prints the stack of the stop.
[[noreturn]] void ReportExit(int code) {
  std::fprintf(stderr, "\n*** the run ended the process with exit code %d; the run log is %s\n",
               code, (Scratch() / "log" / LogFileName()).c_str());
  std::abort();
}

}  // namespace

// One directory serves the whole process, created on first use. std::abort runs no destructors, so
// the object's own does not run after a failure.
const std::filesystem::path& Scratch() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// Empties what an earlier input left under the same name. Errors are dropped here; a directory
// that could not be made shows up when WriteFile fails its check.
std::filesystem::path FreshDir(std::string_view name) {
  const std::filesystem::path dir = Scratch() / name;
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  return dir;
}

void Begin() {
  // The initializer of a static runs once, so later inputs only remove the log below.
  static const bool started = [] {
    // Console lines of the passes would only slow the campaign down.
    Check(std::freopen("/dev/null", "w", stdout) != nullptr, "stdout to /dev/null");
    FreshDir("log");
    SetLogDirectoryForTesting((Scratch() / "log").string());
    SetMemoryLogCopyPathForTesting((Scratch() / "log" / "qor.tmp.log").string());
    SetExitHookForTesting(ReportExit);
    return true;
  }();
  (void)started;
  // Each input starts without a log, so the one named in a failure covers that input alone. A log
  // that does not exist yet is no error.
  std::error_code error;
  std::filesystem::remove(Scratch() / "log" / LogFileName(), error);
}

void Check(bool condition, std::string_view what, std::string_view detail) {
  if (condition) return;
  std::fprintf(stderr, "\n*** check failed: %.*s %.*s\n", int(what.size()), what.data(),
               int(detail.size()), detail.data());
  std::abort();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  Check(bool(out), "harness could not write", path.string());
}

// A missing file reads as empty, so callers that must tell the two apart test for existence first.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CommandLine::CommandLine(std::vector<std::string> params) : params_(std::move(params)) {
  // The program name goes in before any pointer is taken: inserting later could move the strings
  // and leave argv_ dangling.
  params_.insert(params_.begin(), "vantreck");
  for (std::string& p : params_) argv_.push_back(p.data());
  argv_.push_back(nullptr);
  platform::SetCommandLine(int(params_.size()), argv_.data());
}

CommandLine::~CommandLine() { platform::SetCommandLine(0, nullptr); }

bool DecodeMergedFile(std::string_view bytes, DecodedMerged& out, std::string& why) {
  out = DecodedMerged{};
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  const size_t fixed = kSobRecordSize + TMergeIndexHead::kSize + kEobTrailerSize;
  // The comma expression sets the reason, then returns false.
  if (size < fixed) return why = "shorter than the fixed records", false;
  if (in[0] != kSobTag) return why = "no SOB tag", false;
  out.header = DecodeSobHeader(in + 1);

  const uint8_t* index = in + kSobRecordSize;
  if (index[0] != kMergeIndexTag0 || index[1] != kMergeIndexTag1) {
    return why = "no index tags", false;
  }
  const uint16_t count = GetU16(index + 8);
  // The product is wider than the 16-bit field, so too large a count fails instead of matching
  // after a wrap.
  if (GetU16(index + 2) != TMergeIndexHead::kCountedFixedSize + TMergeIndexEntry::kSize * count) {
    return why = "index length does not match its count", false;
  }
  if (GetU32(index + 4) != kMergeIndexMagic) return why = "index magic", false;
  for (size_t i = 10; i < TMergeIndexHead::kSize; ++i) {
    if (index[i] != 0) return why = "index reserved byte not zero", false;
  }
  size_t at = kSobRecordSize + TMergeIndexHead::kSize;
  if (size < fixed + TMergeIndexEntry::kSize * count) return why = "index cut short", false;
  int64_t payloadTotal = 0;
  for (uint16_t i = 0; i < count; ++i) {
    TMergeIndexEntry entry;
    entry.start = GetI32(in + at);
    entry.identity = DecodeBglInfo(in + at + 4);
    entry.payloadLength = GetI32(in + at + 36);
    // A negative length would lower the total and become huge as a size_t below.
    if (entry.payloadLength < 0) return why = "negative payload length", false;
    payloadTotal += entry.payloadLength;
    out.entries.push_back(entry);
    at += TMergeIndexEntry::kSize;
  }
  // Exact equality keeps every payload and the trailer inside the file: payloads of 10 and 20
  // bytes need 30 bytes plus the trailer after the last entry.
  if (int64_t(size) != int64_t(at) + payloadTotal + int64_t(kEobTrailerSize)) {
    return why = "payloads do not fill the file up to the trailer", false;
  }
  // Payloads follow in entry order, so payloads[i] belongs to entries[i].
  for (const TMergeIndexEntry& entry : out.entries) {
    out.payloads.emplace_back(bytes.substr(at, size_t(entry.payloadLength)));
    at += size_t(entry.payloadLength);
  }
  const auto trailer = EobTrailerBytes();
  if (!std::equal(trailer.begin(), trailer.end(), in + at)) return why = "trailer", false;
  return true;
}

bool PayloadOf(std::string_view fileBytes, std::string& payload) {
  const int64_t size = int64_t(fileBytes.size());
  if (size == 0) return false;
  const auto* in = reinterpret_cast<const uint8_t*>(fileBytes.data());
  TEobTrailer trailer;
  if (size >= int64_t(kEobTrailerSize)) {
    trailer = DecodeEobTrailer(in + size - int64_t(kEobTrailerSize));
  }
  const int marker = EndMarkerLength(size, in[size - 1], trailer);
  if (marker == kNoValidEnd) return false;
  payload = std::string(fileBytes.substr(kSobRecordSize, size_t(PayloadLength(size, marker))));
  return true;
}

}  // namespace vt::fuzz
