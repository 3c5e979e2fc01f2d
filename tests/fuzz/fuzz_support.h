// Shared parts of the libFuzzer targets in this folder.
//
// Each target is one LLVMFuzzerTestOneInput that decodes its input with
// ByteReader, calls Begin() first, and aborts through Check() when a property
// fails, so that libFuzzer keeps the input as a crash. The product ends the
// process in two places (fatal stop 250, exit 4453 for a file that stays
// unavailable); every target shapes its input so that a correct product never
// gets there, and Begin() installs an exit hook that turns such an end into a
// crash report with the stack of the stop, instead of a silent _exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bgl/bgl_info.h"
#include "bgl/bgl_layout.h"
#include "merge/merge_index.h"

namespace vt::fuzz {

// Takes the input apart from the front; reads past the end give zeros (and
// empty texts), so every input decodes to something.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
  // Up to `n` bytes; fewer at the end of the input.
  std::string Bytes(size_t n) {
    const size_t take = std::min(n, size_ - std::min(pos_, size_));
    std::string out(reinterpret_cast<const char*>(data_) + pos_, take);
    pos_ += take;
    return out;
  }
  std::string Rest() { return Bytes(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Called at the start of every input: on the first call sends the console to
// /dev/null, points the run log at the scratch directory and installs the
// exit hook; on every call empties the run log, so it never grows.
void Begin();

// The process's scratch directory (removed at exit), and an empty directory
// `name` inside it, created afresh.
const std::filesystem::path& Scratch();
std::filesystem::path FreshDir(std::string_view name);

// Aborts with `what` (and `detail`) when `condition` is false.
void Check(bool condition, std::string_view what, std::string_view detail = {});

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Sets the process's parameters (after a program name) for its lifetime.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> params);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

 private:
  std::vector<std::string> params_;
  std::vector<char*> argv_;
};

// A merged BGL file taken apart: SOB header, index entries, the payload of
// each entry, trailer checked.
struct DecodedMerged {
  TSobHeader header;
  std::vector<TMergeIndexEntry> entries;
  std::vector<std::string> payloads;
};
// Reads `bytes` as a merged file: tag, header, index record (tags, length,
// magic, count, zero bytes, entries with non-negative lengths), payloads
// that fill the file exactly up to the 14-byte trailer this system writes.
// False, with the reason, for anything else.
bool DecodeMergedFile(std::string_view bytes, DecodedMerged& out, std::string& why);

// The payload of a BGL file's bytes as the verification pass measures it
// (between the SOB record and the end marker); false without a valid end.
bool PayloadOf(std::string_view fileBytes, std::string& payload);

}  // namespace vt::fuzz
