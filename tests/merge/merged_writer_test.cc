// TMerged::WriteMerged: the merged file byte by byte, and every way it fails
// without leaving anything behind or touching the sources.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "merge/merge_test_support.h"
#include "merge/merged.h"
#include "merge/source_read_ahead.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "support/death_test_dir.h"
#include "support/fault_file_system.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

// Heap accounting for the whole test program, so that a test can see the peak
// of live heap bytes during one call. Each block carries its size in front.
namespace {
std::atomic<int64_t> gHeapLive{0};
std::atomic<int64_t> gHeapPeak{0};
constexpr size_t kHeapPrefix = alignof(std::max_align_t);
}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + kHeapPrefix);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const int64_t live = gHeapLive += int64_t(size);
  int64_t peak = gHeapPeak.load();
  while (live > peak && !gHeapPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeapPrefix;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeapPrefix;
  gHeapLive -= int64_t(*static_cast<size_t*>(block));
  std::free(block);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::At;
using testsupport::BglFile;
using testsupport::LogTail;
using testsupport::MakeBglFile;
using testsupport::PayloadBytes;
using testsupport::ReadBytes;
using testsupport::WriteBglFile;
using Bytes = std::vector<uint8_t>;

const TMoment kBase = At(2011, 11, 26, 0, 0, 0);
const TChainKey kBra4L{0, 0, 4};

void PutLe(Bytes& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The 32-byte identity as this system writes it.
void PutIdentity(Bytes& out, TMoment moment, uint8_t country, uint8_t letter, uint8_t tdd) {
  out.push_back(0);  // kind BGL
  out.push_back(1);  // complete
  PutLe(out, uint32_t(moment), 4);
  out.push_back(country);
  out.push_back(letter);
  PutLe(out, 0, 4);
  out.push_back(tdd);
  out.insert(out.end(), 19, 0);
}

// ReadBytes for large files: one read instead of a byte at a time.
Bytes ReadLarge(const fs::path& path) {
  Bytes bytes(fs::file_size(path));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
  return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + size));
}

// The writer with `threads` read-ahead workers.
TMergeAccess Workers(int threads) {
  TMergeAccess access;
  access.readAheadThreads = threads;
  return access;
}

class MergedWriterTest : public ::testing::Test {
 protected:
  MergedWriterTest() {
    fs::create_directory(srcDir());
    fs::create_directory(outDir());
  }
  fs::path srcDir() const { return root_.path() / "src"; }
  fs::path outDir() const { return root_.path() / "out"; }
  std::string src() const { return srcDir().string() + "/"; }
  std::string out() const { return outDir().string() + "/"; }

  // Writes the file into the source directory (under `listed` when given)
  // and adds it to the chain.
  void Add(TMerged& chain, const BglFile& file, const std::string& listed = "") {
    const std::string name = listed.empty() ? file.name : listed;
    testsupport::WriteBytes(srcDir(), name, testsupport::BglFileBytes(file));
    testsupport::AddSource(chain, file, name);
  }
  // Every source file's bytes, to show that the merge never changes them.
  std::map<std::string, Bytes> Sources() const {
    std::map<std::string, Bytes> bytes;
    for (const std::string& name : testsupport::DirNames(srcDir())) {
      bytes[name] = ReadBytes(srcDir() / name);
    }
    return bytes;
  }

  // What the writer does with things planted under the names it writes;
  // shared by the tests with portable fixtures and those with POSIX-only ones.
  struct PlantedTarget {
    const char* what;
    std::function<void(const fs::path&)> plant;
    int32_t code;
  };
  void ExpectMergedFileNameKept(const PlantedTarget& c);
  void ExpectNoWriteThroughTheTemporaryName(bool hard);

  testsupport::TempDir root_;
};

TEST_F(MergedWriterTest, WritesTheMergedFileByteForByte) {
  // Payloads 100, 0 and 250; the middle source ends in the one-byte marker;
  // the last has variant 1, which the merged header takes.
  TMerged chain(kBra4L);
  BglFile a = MakeBglFile(0, 4, 'L', kBase, kBase + 8 * 3600, 100);
  BglFile b = MakeBglFile(0, 4, 'L', kBase + 8 * 3600, kBase + 16 * 3600, 0);
  b.end = testsupport::EndMarker::kOne;
  BglFile c = MakeBglFile(0, 4, 'L', kBase + 16 * 3600 - 60, At(2011, 11, 26, 23, 58, 0), 250);
  c.header.variant = 1;
  Add(chain, a);
  Add(chain, b);
  Add(chain, c);
  const auto before = Sources();
  const TMoment end = At(2011, 11, 26, 23, 58, 1);
  const std::string target = "BRA420111126235801L.BGL";

  // One source at a time, and read ahead by workers.
  for (int threads : {0, 1, 4}) {
    SCOPED_TRACE(threads);
    fs::remove(outDir() / target);
    LogTail log;
    ASSERT_EQ(chain.WriteMerged(src(), out(), end, Workers(threads)), kMergeOk);

    EXPECT_EQ(testsupport::DirNames(outDir()), std::set<std::string>{target});
    Bytes expected = {0xE1};
    PutLe(expected, 0x01E9A587, 4);
    PutLe(expected, 1, 2);                  // variant of the last source
    PutLe(expected, uint32_t(kBase), 4);    // start of the first source
    PutIdentity(expected, end, 0, 0, 4);    // BRA, L, TDD 4
    expected.insert(expected.end(), 8, 0);  // tail byte and reserved bytes
    expected.insert(expected.end(), {0xAE, 0x1E});
    PutLe(expected, 144, 2);  // 24 + 40 * 3
    PutLe(expected, 0x1928FBA9, 4);
    PutLe(expected, 3, 2);
    expected.insert(expected.end(), 18, 0);
    for (const BglFile* f : {&a, &b, &c}) {
      PutLe(expected, uint32_t(f->header.start), 4);
      PutIdentity(expected, f->header.identity.moment, 0, 0, 4);
      PutLe(expected, f->payloadSize, 4);
    }
    for (const BglFile* f : {&a, &b, &c}) {
      const Bytes payload = PayloadBytes(f->payloadSize, f->payloadSeed);
      expected.insert(expected.end(), payload.begin(), payload.end());
    }
    expected.push_back(0xE2);
    expected.insert(expected.end(), 13, 0);
    ASSERT_EQ(expected.size(), 563u);
    EXPECT_EQ(ReadBytes(outDir() / target), expected);

    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "writing merged " + target + " with 3 files",
                               "- " + a.name + " 100 bytes",
                               "- " + b.name + " 0 bytes",
                               "- " + c.name + " 250 bytes",
                               "end merge ok",
                           }));
    EXPECT_EQ(Sources(), before);
  }
}

TEST_F(MergedWriterTest, OpensSourcesUnderTheirListedNamesAndIndexesTheirOwnTdd) {
  // A TDD 0 chain listed with the digit "0" (the rebuilt name has no digit),
  // one of them in lower case: only the listed names exist on disk.
  TMerged chain(TChainKey{0, 0, 0});
  BglFile a = MakeBglFile(0, 0, 'L', kBase, kBase + 3600, 10);
  BglFile b = MakeBglFile(0, 0, 'L', kBase + 3600, kBase + 7200, 20);
  ASSERT_EQ(a.name, "BRA20111126010000L.BGL");
  Add(chain, a, "BRA020111126010000L.BGL");
  Add(chain, b, "bra020111126020000l.bgl");

  LogTail log;
  ASSERT_EQ(chain.WriteMerged(src(), out(), kBase + 7201), kMergeOk);
  EXPECT_TRUE(log.Has("- BRA20111126010000L.BGL 10 bytes"));
  const Bytes merged = ReadBytes(outDir() / "BRA20111126020001L.BGL");
  ASSERT_EQ(merged.size(), 51u + 28 + 80 + 30 + 14);
  EXPECT_EQ(merged[1 + 10 + 12], 0);  // header identity: the chain's TDD 0
  EXPECT_EQ(merged[79 + 4 + 12], 0);  // first index entry: its own TDD 0
  EXPECT_EQ(Slice(merged, 159, 10), PayloadBytes(10, a.payloadSeed));
  EXPECT_EQ(Slice(merged, 169, 20), PayloadBytes(20, b.payloadSeed));
}

TEST_F(MergedWriterTest, ASourceThatChangedSinceVerificationFailsAndLeavesNothing) {
  using testsupport::Defect;
  struct Case {
    const char* what;
    std::function<Bytes(const BglFile&)> rewrite;
    int32_t code;
    std::string detail;  // log line before "end merge", if any
  };
  const auto defect = [](Defect d) {
    return [d](const BglFile& f) { return testsupport::BglFileBytes(WithDefect(f, d)); };
  };
  const Case cases[] = {
      {"tag", defect(Defect::kWrongTag), kMergeSourceNoSobTag, ""},
      {"emptied", defect(Defect::kEmpty), kMergeSourceNoSobTag, ""},
      {"header rewritten", defect(Defect::kHeaderMomentDiffers), kMergeSourceHeaderChanged, ""},
      // The cut byte is a reserved one, which the comparison leaves out.
      {"cut inside the header", defect(Defect::kShorterThan51), kMergeSourceSizeChanged,
       "error S.Size:50 <> SWF:300 + HdA:51 + EOBV2:14 / EOBV1:1"},
      {"grew by one byte",
       [](const BglFile& f) {
         Bytes bytes = testsupport::BglFileBytes(f);
         bytes.push_back(0);
         return bytes;
       },
       kMergeSourceSizeChanged, "error S.Size:366 <> SWF:300 + HdA:51 + EOBV2:14 / EOBV1:1"},
      {"lost its trailer", defect(Defect::kNoEndMarker), kMergeSourceSizeChanged,
       "error S.Size:351 <> SWF:300 + HdA:51 + EOBV2:14 / EOBV1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(srcDir());
    fs::create_directory(srcDir());
    TMerged chain(kBra4L);
    Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 200));
    const BglFile second = MakeBglFile(0, 4, 'L', kBase + 3600, kBase + 7200, 300);
    Add(chain, second);
    // Rewritten after the verification pass recorded it.
    testsupport::WriteBytes(srcDir(), second.name, c.rewrite(second));
    const auto before = Sources();

    // The dry run's check foresees it, and writes nothing.
    std::string reason;
    EXPECT_EQ(chain.PredictMerged(src(), out(), kBase + 7201, reason), c.code);
    EXPECT_EQ(reason.rfind("source " + second.name + " changed since the listing (", 0), 0u)
        << reason;
    EXPECT_TRUE(testsupport::DirNames(outDir()).empty());

    // The writer's own check, and its check of what a worker fetched (the
    // worker leaves a source of another size to the writer).
    for (int threads : {0, 4}) {
      SCOPED_TRACE(threads);
      LogTail log;
      EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 7201, Workers(threads)), c.code);
      EXPECT_TRUE(testsupport::DirNames(outDir()).empty());  // no target, no temporary file
      const auto texts = log.Texts();
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts.back(), "end merge erro:" + std::to_string(c.code));
      if (!c.detail.empty()) {
        EXPECT_EQ(texts[texts.size() - 2], c.detail);
      }
      EXPECT_EQ(Sources(), before);
    }
  }
}

// On a share every call is a round trip: the calls per source are counted so
// that a regression shows.
TEST_F(MergedWriterTest, EachSourceIsOpenedAndReadOnceAndTheTargetIsWrittenInOneGo) {
  using testsupport::FaultFileSystem;
  using testsupport::FaultKind;
  constexpr int kSources = 12;
  TMerged chain(kBra4L);
  for (int i = 0; i < kSources; ++i) {
    Add(chain, MakeBglFile(0, 4, 'L', kBase + i * 3600, kBase + (i + 1) * 3600, 100 + i));
  }
  const TMoment end = kBase + kSources * 3600 + 1;
  const fs::path target = outDir() / chain.MergedFileName(end);
  std::map<int, Bytes> merged;
  for (int threads : {0, 8}) {
    SCOPED_TRACE(threads);
    fs::remove(target);
    FaultFileSystem faults;
    faults.CountOnly(root_.path().string());  // not the run log's calls
    {
      platform::ScopedFileSystem use(&faults);
      ASSERT_EQ(chain.WriteMerged(src(), out(), end, Workers(threads)), kMergeOk);
    }
    merged[threads] = ReadBytes(target);
    EXPECT_EQ(faults.Calls(FaultKind::kOpen), kSources + 1);  // each source, and the target
    // Small sources, by the workers or by the writer itself: record and
    // payload in one read, and head, payloads and trailer in one write.
    EXPECT_EQ(faults.Calls(FaultKind::kRead), kSources);
    EXPECT_EQ(faults.Calls(FaultKind::kWrite), 1);
  }
  EXPECT_EQ(merged[0], merged[8]);
}

TEST_F(MergedWriterTest, ASourceNoWorkerFetchedIsReadByTheWriterAtItsTurn) {
  using testsupport::FaultError;
  using testsupport::FaultFileSystem;
  using testsupport::FaultKind;
  // The third source is held by someone else when its worker tries it (its
  // first open is refused); the fourth is too large to be held in memory.
  TMerged chain(kBra4L);
  std::vector<BglFile> files;
  for (int i = 0; i < 5; ++i) {
    const int64_t payload = i == 3 ? kMaxFetchedPayload + 1 : 50 + i;
    files.push_back(MakeBglFile(0, 4, 'L', kBase + i * 3600, kBase + (i + 1) * 3600, payload));
    Add(chain, files.back());
  }
  const TMoment end = kBase + 5 * 3600 + 1;
  const fs::path target = outDir() / chain.MergedFileName(end);
  LogTail serialLog;
  ASSERT_EQ(chain.WriteMerged(src(), out(), end), kMergeOk);
  const auto serialTexts = serialLog.Texts();
  const Bytes serial = ReadBytes(target);
  fs::remove(target);

  FaultFileSystem faults;
  faults.CountOnly(root_.path().string());
  faults.AddRule({FaultKind::kOpen, 1, false, FaultError::kSharingViolation, files[2].name});
  LogTail log;
  {
    platform::ScopedFileSystem use(&faults);
    ASSERT_EQ(chain.WriteMerged(src(), out(), end, Workers(4)), kMergeOk);
  }
  EXPECT_EQ(ReadBytes(target), serial);
  EXPECT_EQ(log.Texts(), serialTexts);
  ASSERT_EQ(faults.Fired().size(), 1u);
  EXPECT_TRUE(faults.Fired()[0].offMainThread);
  // Five sources, the refused open and the target.
  EXPECT_EQ(faults.Calls(FaultKind::kOpen), 5 + 1 + 1);
}

// Every entry under `root`: a file's bytes, "<dir>" or "<link to ...>".
std::map<std::string, std::string> Listing(const fs::path& root) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (fs::is_symlink(entry.symlink_status())) {
      listing[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_directory()) {
      listing[name] = "<dir>";
    } else {
      const Bytes bytes = ReadBytes(entry.path());
      listing[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return listing;
}

// Whatever already holds the merged file's name stays as it is: a file (or
// anything else there) is an existing target, 4245; a directory is no file,
// so the file cannot be created, 4246.
void MergedWriterTest::ExpectMergedFileNameKept(const PlantedTarget& c) {
  const std::string target = "BRA420111126010001L.BGL";
  SCOPED_TRACE(c.what);
  fs::remove_all(outDir());
  fs::create_directory(outDir());
  TMerged chain(kBra4L);
  Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10));
  c.plant(outDir() / target);
  const auto before = Listing(outDir());

  std::string reason;
  EXPECT_EQ(chain.PredictMerged(src(), out(), kBase + 3601, reason), c.code);
  EXPECT_EQ(reason, out() + target + (c.code == kMergeTargetExists ? " exists" : " is a folder"));
  LogTail log;
  EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), c.code);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"writing merged " + target + " with 1 files",
                                                   "end merge erro:" + IntText(c.code)}));
  EXPECT_EQ(Listing(outDir()), before);
}

TEST_F(MergedWriterTest, NeverReplacesWhatHoldsTheMergedFileName) {
  const PlantedTarget cases[] = {
      {"file",
       [](const fs::path& p) {
         testsupport::WriteBytes(p.parent_path(), p.filename().string(), Bytes{'o', 'l', 'd'});
       },
       kMergeTargetExists},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, kMergeTargetNotCreated},
      {"directory with a file",
       [](const fs::path& p) {
         fs::create_directory(p);
         testsupport::WriteBytes(p, "inner", Bytes{1});
       },
       kMergeTargetNotCreated},
  };
  for (const auto& c : cases) ExpectMergedFileNameKept(c);
}

TEST_F(MergedWriterTest, PredictsWhatTheWriterMeetsWithoutWritingAnything) {
  struct Case {
    const char* what;
    std::function<void()> prepare;  // on top of an empty merge folder
    int32_t code;
    std::string reason;
  };
  const Case cases[] = {
      {"nothing in the way", [] {}, kMergeOk, ""},
      {"no merge folder", [&] { fs::remove(outDir()); }, kMergeTargetNotCreated,
       "merge path " + out() + " does not exist"},
      {"a file in place of the merge folder",
       [&] {
         fs::remove(outDir());
         std::ofstream(outDir()) << "not a folder";
       },
       kMergeTargetNotCreated, "merge path " + out() + " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outDir());
    fs::create_directory(outDir());
    TMerged chain(kBra4L);
    Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10));
    c.prepare();
    const auto before = Listing(root_.path());

    std::string reason = "stale";
    LogTail log;
    EXPECT_EQ(chain.PredictMerged(src(), out(), kBase + 3601, reason), c.code);
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_EQ(Listing(root_.path()), before);
    EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), c.code);
  }
}

TEST_F(MergedWriterTest, NeverReplacesALinkHoldingTheMergedFileName) {
  VT_POSIX_ONLY("symbolic links");
  ExpectMergedFileNameKept(
      {"link to nothing",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nothing", p); },
       kMergeTargetExists});
}

TEST_F(MergedWriterTest, AMergedFileNamedInAnotherLetterCaseCountsAsExisting) {
  TMerged chain(kBra4L);
  Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10));
  const std::string other = "bra420111126010001l.bgl";
  testsupport::WriteBytes(outDir(), other, Bytes{'o', 'l', 'd'});
  EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), kMergeTargetExists);
  EXPECT_EQ(testsupport::DirNames(outDir()), std::set<std::string>{other});
}

// Links planted under the temporary name, to a merge source and to another
// merged file: the writer removes the link and writes a file of its own.
void MergedWriterTest::ExpectNoWriteThroughTheTemporaryName(bool hard) {
  const std::string target = "BRA420111126010001L.BGL";
  const std::string temp = HiddenTempName(target);
  const std::string other = "BRA420111125010001L.BGL";
  SCOPED_TRACE(hard ? "hard link" : "symbolic link");
  fs::remove_all(outDir());
  fs::remove_all(srcDir());
  fs::create_directory(outDir());
  fs::create_directory(srcDir());
  TMerged chain(kBra4L);
  const BglFile a = MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10);
  Add(chain, a);
  testsupport::WriteBytes(outDir(), other, Bytes{'o', 't', 'h', 'e', 'r'});
  const fs::path victim = hard ? outDir() / other : srcDir() / a.name;
  if (hard) {
    fs::create_hard_link(victim, outDir() / temp);
  } else {
    fs::create_symlink(victim, outDir() / temp);
  }
  const auto sources = Sources();

  ASSERT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), kMergeOk);
  EXPECT_EQ(Sources(), sources);
  EXPECT_EQ(ReadBytes(outDir() / other), (Bytes{'o', 't', 'h', 'e', 'r'}));
  EXPECT_EQ(testsupport::DirNames(outDir()), (std::set<std::string>{other, target}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outDir() / target)));
  EXPECT_EQ(fs::hard_link_count(outDir() / target), 1u);
}

TEST_F(MergedWriterTest, NeverWritesThroughALinkAtTheTemporaryName) {
  ExpectNoWriteThroughTheTemporaryName(true);
}

TEST_F(MergedWriterTest, NeverWritesThroughASymbolicLinkAtTheTemporaryName) {
  VT_POSIX_ONLY("symbolic links");
  ExpectNoWriteThroughTheTemporaryName(false);
}

// A temporary file left behind by an earlier run is taken over. One that
// another open still holds (a merge under way, or a killed one not yet gone)
// is left as it is, and the chain fails with 4246 until it is released.
TEST_F(MergedWriterTest, TakesOverALeftoverTemporaryFileOnceNothingHoldsIt) {
  const std::string target = "BRA420111126010001L.BGL";
  const std::string temp = HiddenTempName(target);
  TMerged chain(kBra4L);
  Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10));
  const auto sources = Sources();
  testsupport::WriteBytes(outDir(), temp, Bytes{'o', 'l', 'd'});

  platform::File held;
  ASSERT_EQ(platform::OpenFile((outDir() / temp).string(), platform::Access::kReadWrite,
                               platform::Share::kExclusive, platform::Disposition::kOpenExisting,
                               held),
            0);
  {
    LogTail log;
    EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), kMergeTargetNotCreated);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"writing merged " + target + " with 1 files",
                                        "error:4246 creating " + target + ": os error " +
                                            std::to_string(platform::kErrSharingViolation),
                                        "end merge erro:4246"}));
  }
  held.Close();  // read only now: Windows lets nobody read a file held so
  EXPECT_EQ(testsupport::DirNames(outDir()), std::set<std::string>{temp});
  EXPECT_EQ(ReadBytes(outDir() / temp), (Bytes{'o', 'l', 'd'}));

  EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), kMergeOk);
  EXPECT_EQ(testsupport::DirNames(outDir()), std::set<std::string>{target});
  EXPECT_EQ(Sources(), sources);
}

TEST_F(MergedWriterTest, RefusesWhatItCannotWrite) {
  TMerged chain(kBra4L);
  Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10));
  EXPECT_EQ(chain.WriteMerged(src(), out() + "missing/", kBase + 3601), kMergeTargetNotCreated);
  EXPECT_EQ(chain.WriteMerged(src(), out(), kBase + 3600), kMergeEndNotLater);
  EXPECT_EQ(TMerged(kBra4L).WriteMerged(src(), out(), kBase + 3601), kMergeNoFile);
  EXPECT_TRUE(testsupport::DirNames(outDir()).empty());
}

TEST_F(MergedWriterTest, TheIndexHoldsAtMost1637Sources) {
  const auto chainOf = [&](int files) {
    auto chain = std::make_unique<TMerged>(kBra4L);
    for (int i = 0; i < files; ++i) Add(*chain, MakeBglFile(0, 4, 'L', kBase + i, kBase + i + 1));
    return chain;
  };
  auto full = chainOf(1637);
  ASSERT_EQ(full->WriteMerged(src(), out(), kBase + 1638), kMergeOk);
  const Bytes merged = ReadBytes(outDir() / "BRA420111126002718L.BGL");
  ASSERT_EQ(merged.size(), 51u + 28 + 40 * 1637 + 14);
  EXPECT_EQ(Slice(merged, 53, 2), (Bytes{0xE0, 0xFF}));  // 65504
  EXPECT_EQ(Slice(merged, 59, 2), (Bytes{0x65, 0x06}));  // 1637

  fs::remove_all(srcDir());
  fs::create_directory(srcDir());
  auto tooMany = chainOf(1638);
  LogTail log;
  EXPECT_EQ(tooMany->WriteMerged(src(), out(), kBase + 1639), kMergeTooManyFiles);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"writing merged BRA420111126002719L.BGL with 1638 files",
                                      "error:4242 1638 files, at most 1637 fit in one merged file",
                                      "end merge erro:4242"}));
  EXPECT_EQ(testsupport::DirNames(outDir()).size(), 1u);  // only the first merged file
}

TEST_F(MergedWriterTest, StreamsPayloadsWithBoundedMemory) {
  constexpr size_t kPayload = 20u << 20;  // more than the 16 MiB a run may hold
  TMerged chain(kBra4L);
  const BglFile big = MakeBglFile(0, 4, 'L', kBase, kBase + 3600, kPayload);
  Add(chain, big);

  gHeapPeak = gHeapLive.load();
  const int64_t base = gHeapLive.load();
  ASSERT_EQ(chain.WriteMerged(src(), out(), kBase + 3601), kMergeOk);
  EXPECT_LT(gHeapPeak.load() - base, int64_t(2) << 20);

  const Bytes merged = ReadLarge(outDir() / "BRA420111126010001L.BGL");
  ASSERT_EQ(merged.size(), 51 + 28 + 40 + kPayload + 14);
  const Bytes source = ReadLarge(srcDir() / big.name);
  EXPECT_TRUE(std::equal(source.begin() + 51, source.end() - 14, merged.begin() + 119));
}

TEST_F(MergedWriterTest, WorkersHoldNoMoreThanTheirWindowOfSources) {
  // 40 sources of the largest payload a worker fetches (10 MiB in all); 4
  // workers fetch 8 ahead, and the writer gathers at most a block.
  TMerged chain(kBra4L);
  for (int i = 0; i < 40; ++i) {
    Add(chain, MakeBglFile(0, 4, 'L', kBase + i * 60, kBase + (i + 1) * 60, kMaxFetchedPayload));
  }
  const TMoment end = kBase + 40 * 60 + 1;
  gHeapPeak = gHeapLive.load();
  const int64_t base = gHeapLive.load();
  ASSERT_EQ(chain.WriteMerged(src(), out(), end, Workers(4)), kMergeOk);
  EXPECT_LT(gHeapPeak.load() - base, int64_t(5) << 20);
  EXPECT_EQ(int64_t(fs::file_size(outDir() / chain.MergedFileName(end))), chain.MergedFileSize());
}

// Run by the test below in a child process under a file size limit, with the
// working directory and the sources prepared by it.
TEST(MergedWriterChild, DISABLED_WritesUnderAFileSizeLimit) {
  const std::string root = platform::GetEnv("VT_MERGE_CHILD_DIR");
  ASSERT_FALSE(root.empty());
  // As the program does at start: a write past the limit fails instead of
  // ending the process.
  platform::IgnoreFileSizeSignal();
  TMerged chain(kBra4L);
  testsupport::AddSource(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 300 * 1024));
  EXPECT_EQ(chain.WriteMerged(root + "/src/", root + "/out/", kBase + 3601), kMergeWriteFailed);
}

TEST_F(MergedWriterTest, AFullDiskFailsTheChainWith4247AndRemovesThePartialFile) {
  WriteBglFile(srcDir(), MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 300 * 1024));
  VT_POSIX_ONLY("ulimit -f");
  const std::string root = root_.path().string();
  // 200 blocks of 512 bytes: the 300 KiB payload does not fit.
  const int status = platform::RunShell(
      "cd '" + root + "' && ulimit -f 200 && VT_MERGE_CHILD_DIR='" + root + "' exec '" +
      platform::ProgramPath() +
      "' --gtest_also_run_disabled_tests --gtest_filter=MergedWriterChild.* > child.out 2>&1");
  const Bytes childOutput = ReadBytes(root_.path() / "child.out");
  EXPECT_EQ(status, 0) << std::string(childOutput.begin(), childOutput.end());
  EXPECT_TRUE(testsupport::DirNames(outDir()).empty());

  std::ifstream log(root_.path() / LogFileName());
  std::string line, failure, last;
  while (std::getline(log, line)) {
    if (line.find(" error:4247 writing BRA420111126010001L.BGL: ") != std::string::npos) {
      failure = line;
    }
    last = line;
  }
  EXPECT_NE(failure, "") << "no 4247 line in the child's log";
  EXPECT_NE(last.find(" end merge erro:4247"), std::string::npos) << last;
}

// Where a death test's child leaves what it saw (the directory it shares
// with its parent) and, on Windows, the child's own fixture directory, which
// it removes before it ends.
fs::path gSharedDir;
fs::path gOwnDir;
fs::path gWatchedDir;
void RecordWatchedDir(const std::string& into) {
  std::ofstream(gSharedDir / into, std::ios::binary) << [] {
    std::string names;
    for (const std::string& name : testsupport::DirNames(gWatchedDir)) names += name + "\n";
    return names;
  }();
}
void RecordBeforeCleanup() { RecordWatchedDir("listed-before"); }
void RecordAfterCleanup() {
  RecordWatchedDir("listed-after");
  std::error_code ignored;
  if (gOwnDir != gSharedDir) fs::remove_all(gOwnDir, ignored);
}

TEST_F(MergedWriterTest, ASourceThatStaysUnavailableEndsTheRunWithoutAPartialBglFile) {
  // The second source is missing: the open waits 20 s, then the run ends with
  // 4453 through the module shutdown, which removes the temporary file.
  TMerged chain(kBra4L);
  Add(chain, MakeBglFile(0, 4, 'L', kBase, kBase + 3600, 10));
  const BglFile missing = MakeBglFile(0, 4, 'L', kBase + 3600, kBase + 7200, 10);
  testsupport::AddSource(chain, missing);
  gWatchedDir = outDir();
  gOwnDir = root_.path();
  const testsupport::DeathTestSharedDir shared(root_.path());
  gSharedDir = shared.path();

  EXPECT_EXIT(
      {
        // Stop steps run in reverse: a listing, the merge's, another listing.
        StartModules({{"After", nullptr, RecordAfterCleanup},
                      {"Merge", nullptr, MergeStop},
                      {"Before", nullptr, RecordBeforeCleanup}});
        chain.WriteMerged(src(), out(), kBase + 7201);
      },
      ::testing::ExitedWithCode(testsupport::ExitCodeAsSeen(kExitFileUnavailable)), "");
  // While the run ended, the partial file had only its hidden temporary name;
  // the shutdown removed it.
  // (The child's own run temporary name: its process id is not this one's.)
  const std::string before = testsupport::ReadText(gSharedDir / "listed-before");
  EXPECT_EQ(before.rfind(".BRA420111126020001L.BGL.", 0), 0u) << before;
  EXPECT_TRUE(before.size() > 5 && before.substr(before.size() - 5) == ".tmp\n") << before;
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
  EXPECT_TRUE(fs::exists(gSharedDir / "listed-after"));
  EXPECT_EQ(testsupport::ReadText(gSharedDir / "listed-after"), "");
  EXPECT_TRUE(testsupport::DirNames(outDir()).empty());
}

}  // namespace
}  // namespace vt
