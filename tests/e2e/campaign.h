// Support of the fault campaigns (fault sweep, kills, concurrent runs): a
// generated sample, runs of the built programs with an environment, and the
// invariants every run must keep, whatever happened to it:
//
//   - no source lost or changed: each source file's bytes are in the audited
//     directory under its name, in a month folder under its name, or (its
//     identity and payload) inside a complete merged file;
//   - no partial file under a BGL name: every *.BGL file is a source, byte
//     for byte, or a complete merged file made of sources;
//   - nothing else: after a run that ended, no temporary file is left;
//   - the run log is whole lines: every line a stamp and a text, ended by
//     CR LF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/bgl_builder.h"
#include "support/test_files.h"

namespace vt::campaign {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::ReadBytes;
using testsupport::ReadText;
using testsupport::ShellQuote;

inline std::string Tool(const std::string& name) {
  return std::string(VANTRECK_TOOLS_DIR) + "/" + name;
}

// Runs `exe` with `args` in `workDir` under the environment `env` (NAME=VALUE
// words), its output to out.txt and err.txt there, the program's TEMP set to
// `workDir` (its memory-log copy stays private); `wrap` goes in front of the
// program (for example "timeout --foreground -s KILL 0.1"). Answers the
// shell's status.
inline int RunWith(const fs::path& workDir, const std::string& exe,
                   const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& wrap = "") {
#ifdef _WIN32
  // cmd.exe sets each variable for the rest of its command line.
  std::string command = testsupport::ShellCd(workDir.string()) + " && " +
                        testsupport::ShellSetEnv("TEMP", workDir.string());
  for (const std::string& e : env) {
    const size_t equals = e.find('=');
    command += " && " + testsupport::ShellSetEnv(e.substr(0, equals), e.substr(equals + 1));
  }
  command += " && " + wrap + " " + ShellQuote(exe);
#else
  std::string command =
      "cd " + ShellQuote(workDir.string()) + " && TEMP=" + ShellQuote(workDir.string());
  for (const std::string& e : env) {
    const size_t equals = e.find('=');
    command += " " + e.substr(0, equals + 1) + ShellQuote(e.substr(equals + 1));
  }
  command += " " + wrap + " " + ShellQuote(exe);
#endif
  for (const std::string& arg : e2e::WithForcedSwitches(exe, args)) {
    command += " " + ShellQuote(arg);
  }
  command += " > out.txt 2> err.txt";
  const int status = platform::RunShell(command);
#ifdef _WIN32
  // -1 here is a shell that was not started (under Wine a process start now
  // and then fails on its own): nothing ran, not even the redirection, so
  // the run is started once more. A program that ran answers its own code.
  if (status == -1 && !fs::exists(workDir / "out.txt")) return platform::RunShell(command);
#endif
  return status;
}

// Copies one file's bytes through the platform's own handles, which no
// child process inherits. (On Windows the library's fs::copy_file opens
// inheritable handles: a program that another thread starts meanwhile,
// as concurrent runs do, keeps the copy open for as long as it runs, and
// the run on the copy finds its file held by another process.)
inline void CopyFileBytes(const fs::path& from, const fs::path& to) {
  using platform::Access, platform::Disposition, platform::Share;
  const auto utf8 = [](const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
  };
  platform::File in, out;
  ASSERT_EQ(platform::OpenFile(utf8(from), Access::kRead, Share::kShareAll,
                               Disposition::kOpenExisting, in),
            0)
      << from;
  ASSERT_EQ(platform::OpenFile(utf8(to), Access::kWrite, Share::kShareAll,
                               Disposition::kCreateAlways, out),
            0)
      << to;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    size_t n = 0, written = 0;
    ASSERT_EQ(in.Read(buffer.data(), buffer.size(), n), 0) << from;
    if (n == 0) break;
    ASSERT_EQ(out.Write(buffer.data(), n, written), 0) << to;
    ASSERT_EQ(written, n) << to;
  }
  ASSERT_EQ(out.Close(), 0) << to;
  fs::permissions(to, fs::status(from).permissions());  // as fs::copy_file does
}

// A small sample of standard names in work/sample (2 chains, 12 files over
// 3 days), all of it old enough to be merged with -MERGE_ALL:-1.
inline fs::path MakeSmallSample(const fs::path& work) {
  const fs::path sample = work / "sample";
  EXPECT_EQ(e2e::RunGenerator(work, {"--seed", "3", "--standard-names", "--chains", "2", "--files",
                                     "12", "--days", "3", "--payload", "10-40", sample.string()}),
            0);
  return sample;
}

// Copies a directory tree (regular files and directories only).
// (Entry by entry: the library's recursive copy refuses a target directory
// that exists on Windows.)
inline void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file()) {
      CopyFileBytes(entry.path(), target);
    }
  }
}

// The source files of a sample: name -> bytes, and the identity key and
// payload of each for finding them inside merged files.
class Sources {
 public:
  explicit Sources(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      files_[name] = ReadBytes(entry.path());
      const Bytes& b = files_[name];
      const size_t end = b.back() == '1' ? 1 : 14;
      keyed_[Key(b.data() + 7)] = {name, Bytes(b.begin() + 51, b.end() - long(end))};
    }
  }
  const std::map<std::string, Bytes>& files() const { return files_; }

  // The source whose start, identity and payload a merged entry holds; empty
  // when none.
  std::string Find(const uint8_t* startAndIdentity, const Bytes& payload) const {
    const auto found = keyed_.find(Key(startAndIdentity));
    if (found == keyed_.end() || found->second.second != payload) return "";
    return found->second.first;
  }

 private:
  static std::string Key(const uint8_t* p) { return std::string(p, p + 36); }
  std::map<std::string, Bytes> files_;
  std::map<std::string, std::pair<std::string, Bytes>> keyed_;
};

inline uint32_t Le(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

// The names of the sources inside a merged file; false when the file is not a
// complete merged file made of sources (cut short, a payload that belongs to
// no source, a missing trailer).
inline bool DecodeMerged(const Bytes& b, const Sources& sources, std::vector<std::string>& held) {
  held.clear();
  if (b.size() < 51 + 28 + 14 || b[0] != 0xE1 || b[51] != 0xAE || b[52] != 0x1E ||
      Le(b, 55, 4) != 0x1928FBA9) {
    return false;
  }
  const size_t n = Le(b, 59, 2);
  if (Le(b, 53, 2) != 24 + 40 * n || b.size() < 79 + 40 * n + 14) return false;
  size_t at = 79 + 40 * n;
  for (size_t i = 0; i < n; ++i) {
    const size_t entry = 79 + 40 * i;
    const size_t length = Le(b, entry + 36, 4);
    if (at + length + 14 > b.size()) return false;
    const std::string name =
        sources.Find(b.data() + entry, Bytes(b.begin() + long(at), b.begin() + long(at + length)));
    if (name.empty()) return false;
    held.push_back(name);
    at += length;
  }
  if (at + 14 != b.size() || b[at] != 0xE2) return false;
  for (size_t i = 1; i < 14; ++i) {
    if (b[at + i] != 0) return false;
  }
  return true;
}

inline bool IsBglName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".BGL") == 0 && name[0] != '.';
}
inline bool IsMonthFolder(const std::string& name) {
  return name.size() == 6 && name.find_first_not_of("0123456789") == std::string::npos;
}

// Where each source is after a run: "dir", "YYYYMM" folder, "merged NAME".
struct Placement {
  std::map<std::string, std::vector<std::string>> places;  // source -> places
  std::vector<std::string> temporaries;                    // leftover non-BGL files
};

// Checks the files of the audited directory and the merge directory against
// the sources; adds every broken invariant to `problems`. Temporary files
// (hidden, not *.BGL) are listed, not judged: whether they may remain depends
// on how the run ended.
inline Placement CheckFiles(const Sources& sources, const fs::path& audited, const fs::path& merged,
                            std::vector<std::string>& problems) {
  Placement placement;
  auto checkPlain = [&](const fs::path& path, const std::string& place) {
    const std::string name = path.filename().string();
    if (!IsBglName(name)) {
      placement.temporaries.push_back(path.string());
      return;
    }
    const auto source = sources.files().find(name);
    if (source == sources.files().end()) {
      problems.push_back("unknown BGL file " + path.string());
    } else if (ReadBytes(path) != source->second) {
      problems.push_back("partial or changed file under a BGL name: " + path.string());
    } else {
      placement.places[name].push_back(place);
    }
  };
  for (const auto& entry : fs::directory_iterator(audited)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      if (!IsMonthFolder(name)) problems.push_back("unexpected folder " + entry.path().string());
      for (const auto& inner : fs::directory_iterator(entry.path())) {
        checkPlain(inner.path(), name);
      }
    } else {
      checkPlain(entry.path(), "dir");
    }
  }
  if (!merged.empty() && fs::exists(merged)) {
    for (const auto& entry : fs::directory_iterator(merged)) {
      const std::string name = entry.path().filename().string();
      if (!IsBglName(name)) {
        placement.temporaries.push_back(entry.path().string());
        continue;
      }
      std::vector<std::string> held;
      if (!DecodeMerged(ReadBytes(entry.path()), sources, held)) {
        problems.push_back("partial merged file under a BGL name: " + entry.path().string());
      }
      for (const std::string& source : held) placement.places[source].push_back("merged " + name);
    }
  }
  for (const auto& [name, bytes] : sources.files()) {
    if (placement.places.count(name) == 0) problems.push_back("source lost: " + name);
  }
  return placement;
}

// Every line of the run log is a stamp and a text, ended by CR LF. Answers
// the texts of the lines by process id (the stamp's first hex field).
inline std::map<std::string, std::vector<std::string>> CheckLog(
    const std::string& log, std::vector<std::string>& problems) {
  static const std::regex stamp(
      "[0-9]{4}/[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9A-F]{8}/[0-9A-F]{8}  0 ");
  std::map<std::string, std::vector<std::string>> byProcess;
  if (!log.empty() && (log.size() < 2 || log.compare(log.size() - 2, 2, "\r\n") != 0)) {
    problems.push_back("run log does not end in CR LF");
  }
  for (const std::string& line : e2e::SplitLines(log, "\r\n")) {
    if (line.size() < e2e::kStampLength ||
        !std::regex_match(line.substr(0, e2e::kStampLength), stamp) ||
        line.find_first_of("\r\n") != std::string::npos) {
      problems.push_back("run log line not whole: " + line);
      continue;
    }
    byProcess[line.substr(20, 8)].push_back(line.substr(e2e::kStampLength));
  }
  return byProcess;
}

// The texts of a log without the lines that frame lines kept in memory.
inline std::vector<std::string> WithoutMemoryMarkers(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    if (text.rfind("start of log kept in memory", 0) == 0 || text == "end of log kept in memory") {
      continue;
    }
    kept.push_back(text);
  }
  return kept;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line == text) return true;
  }
  return false;
}
inline bool ContainsPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The files of `before` gone from `left` while an earlier file of their
// chain (CCC4, the moment, its letter) stays: a gap that would fail every
// later run. Standard names in name order are each chain's catalogue order.
// One line per such file: "NAME removed, KEPT of its chain kept".
inline std::vector<std::string> RemovedAfterAKeptOne(const std::set<std::string>& before,
                                                     const std::set<std::string>& left) {
  std::vector<std::string> found;
  std::map<std::string, std::string> keptOf;  // chain -> its first file kept
  for (const std::string& name : before) {
    std::string& kept = keptOf[name.substr(0, 4) + name[name.size() - 5]];
    if (left.count(name) != 0 && kept.empty()) kept = name;
    if (left.count(name) == 0 && !kept.empty()) {
      found.push_back(name + " removed, " + kept + " of its chain kept");
    }
  }
  return found;
}

}  // namespace vt::campaign
