// The file operations of the platform layer: what they refuse, and that an
// installed FileSystem sees every call.
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/calls_in_flight.h"
#include "platform/shell.h"
#ifdef __linux__
#include "platform/posix_system.h"
#endif
#include "support/fault_file_system.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::ShellQuote;
using testsupport::TempDir;

// Writes with the standard library, so the setup does not depend on the layer under test. The
// temporary stream closes at the end of the statement, and binary mode keeps the bytes the same on
// Windows.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own fixture object and so its own directory. P only builds a path in it and
// creates nothing.
class PlatformFilesTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

// Opens with kCreateNew and expects the name to count as taken.
void ExpectTaken(const std::string& path) {
  File file;
  EXPECT_EQ(OpenFile(path, Access::kWrite, Share::kExclusive, Disposition::kCreateNew, file),
            kErrAlreadyExists)
      << path;
  // A refused open must also leave the File closed, so that a caller cannot go on to write through
  // it.
  EXPECT_FALSE(file.IsOpen()) << path;
}

// Opens with kTruncateOwn and expects a refusal with `code`.
void ExpectNotTruncated(const std::string& path, int code) {
  File file;
  EXPECT_EQ(OpenFile(path, Access::kWrite, Share::kShareAll, Disposition::kTruncateOwn, file), code)
      << path;
  EXPECT_FALSE(file.IsOpen()) << path;
}

// Both names lead to the same file, so a create that emptied either of them would destroy the
// contents. The last check reads them back through the other name.
TEST_F(PlatformFilesTest, CreateNewNeverWritesThroughALink) {
  WriteText(P("victim"), "keep");
  fs::create_hard_link(P("victim"), P("hard"));
  for (const char* name : {"hard", "victim"}) ExpectTaken(P(name));
  EXPECT_EQ(ReadText(P("victim")), "keep");
}

// The dangling link is the harder case: a test for existence that follows links would call the
// name free, and creating through it would make a file at the link's target. The final check shows
// that no such file appeared.
TEST_F(PlatformFilesTest, CreateNewNeverWritesThroughASymbolicLink) {
  VT_POSIX_ONLY("symbolic links");
  WriteText(P("victim"), "keep");
  fs::create_symlink(P("victim"), P("soft"));
  fs::create_symlink(P("nowhere"), P("dangling"));
  for (const char* name : {"soft", "dangling"}) ExpectTaken(P(name));
  EXPECT_EQ(ReadText(P("victim")), "keep");
  EXPECT_FALSE(fs::exists(P("nowhere")));
}

TEST_F(PlatformFilesTest, TruncateOwnEmptiesOnlyAnOrdinaryFileOfTheUserWithOneName) {
  // A file with a second name (hard link) and a directory are refused.
  WriteText(P("victim"), "keep");
  fs::create_hard_link(P("victim"), P("hard"));
  ExpectNotTruncated(P("hard"), kErrAccessDenied);
  fs::create_directory(P("dir"));
  File dir;
  EXPECT_NE(OpenFile(P("dir"), Access::kWrite, Share::kShareAll, Disposition::kTruncateOwn, dir),
            0);
  EXPECT_FALSE(dir.IsOpen());
  EXPECT_EQ(ReadText(P("victim")), "keep");

  // Its own file with one name is emptied; a missing one is created.
  WriteText(P("own"), "old contents");
  for (const char* name : {"own", "new"}) {
    File file;
    ASSERT_EQ(OpenFile(P(name), Access::kWrite, Share::kShareAll, Disposition::kTruncateOwn, file),
              0)
        << name;
    EXPECT_EQ(file.SizeAtOpen(), 0) << name;
    size_t written = 0;
    ASSERT_EQ(file.Write("x", 1, written), 0);
    file.Close();
    EXPECT_EQ(ReadText(P(name)), "x") << name;
  }
}

TEST_F(PlatformFilesTest, TruncateOwnRefusesSymbolicLinksFifosAndOtherUsersFiles) {
  VT_POSIX_ONLY("symbolic links, FIFOs and file owners");
  WriteText(P("victim"), "keep");
  fs::create_symlink(P("victim"), P("soft"));
  fs::create_symlink(P("nowhere"), P("dangling"));
  ASSERT_EQ(RunShell("mkfifo " + ShellQuote(P("pipe"))), 0);
  WriteText(P("foreign"), "theirs");
  const bool canGiveAway =
      RunShell("chown 65534 " + ShellQuote(P("foreign")) + " 2>/dev/null") == 0;
  const struct {
    const char* name;
    int answer;
  } cases[] = {
      {"soft", kErrAccessDenied},
      {"dangling", kErrAccessDenied},
      {"pipe", kErrNotRegularFile},
      {"foreign", kErrAccessDenied},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "foreign" && !canGiveAway) continue;  // needs a superuser
    ExpectNotTruncated(P(c.name), c.answer);
  }
  EXPECT_EQ(ReadText(P("victim")), "keep");
  EXPECT_EQ(ReadText(P("foreign")), "theirs");
  EXPECT_FALSE(fs::exists(P("nowhere")));
}

TEST_F(PlatformFilesTest, AnOpenNeverBlocksOnAPipe) {
#ifdef _WIN32
  // A device name opens like a file anywhere on Windows.
  const std::string pipe = P("NUL");
#else
  const std::string pipe = P("pipe.BGL");
  ASSERT_EQ(RunShell("mkfifo " + ShellQuote(pipe)), 0);
#endif
  // A plain open of a FIFO waits for a partner at the other end, so a regression here would show
  // as a hang and not as a failed check. Both directions are tried because POSIX treats them
  // differently: without blocking, a read open succeeds at once, while a write open with no reader
  // fails. Both must give the same code.
  for (Access access : {Access::kRead, Access::kWrite}) {
    File file;
    EXPECT_EQ(OpenFile(pipe, access, Share::kExclusive, Disposition::kOpenExisting, file),
              kErrNotRegularFile);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ErrorText(kErrNotRegularFile), "not a regular file");
}

// POSIX lets a file be deleted according to the rights on its directory, whatever the file's own
// mode, while Windows refuses a read-only file. The layer gives the Windows answer on both, but a
// rename is allowed.
TEST_F(PlatformFilesTest, ReadOnlyFilesCannotBeRemovedButCanBeRenamed) {
  WriteText(P("ro.BGL"), "x");
  fs::permissions(P("ro.BGL"), fs::perms::owner_read | fs::perms::group_read);
  PathInfo info;
  ASSERT_EQ(Stat(P("ro.BGL"), info), 0);
  EXPECT_TRUE(info.regular);
  EXPECT_TRUE(info.readOnly);
  EXPECT_EQ(RemoveFile(P("ro.BGL")), kErrAccessDenied);
  EXPECT_EQ(RenameNoReplace(P("ro.BGL"), P("moved.BGL")), 0);
  EXPECT_TRUE(fs::exists(P("moved.BGL")));
  // The write bit is added to the existing mode, after which the same removal succeeds. This ties
  // the refusal above to the file's mode alone.
  fs::permissions(P("moved.BGL"), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(RemoveFile(P("moved.BGL")), 0);
}

// A plain POSIX rename would silently replace "b", and would report success for a file renamed to
// its own name. Both must be refused here, with the two files unchanged.
TEST_F(PlatformFilesTest, RenameRefusesATakenNameAndItsOwnName) {
  WriteText(P("a"), "a");
  WriteText(P("b"), "b");
  EXPECT_EQ(RenameNoReplace(P("a"), P("b")), kErrAlreadyExists);
  EXPECT_EQ(RenameNoReplace(P("a"), P("a")), kErrAlreadyExists);
  EXPECT_EQ(ReadText(P("a")), "a");
  EXPECT_EQ(ReadText(P("b")), "b");
}

// Where the file system lacks RENAME_NOREPLACE, and link() too (SMB shares
// through FUSE), the rename that refuses a taken name keeps both guarantees
// by its fallbacks: the name never holds a part of the file and a file under
// it is never replaced. Only an empty file there older than an hour, a
// reservation a killed run left, is taken over, and only where names are
// reserved so; a younger one is another run's (another client's) reservation
// in use, and taking it over could put two files under one name.
TEST_F(PlatformFilesTest, RenameNoReplaceKeepsItsGuaranteesWhereTheStrongerWaysAreLacking) {
  VT_POSIX_ONLY("the fallbacks of a rename without RENAME_NOREPLACE");
  const uint32_t kBoth = kNoReplaceRename | kSecondName;
  for (uint32_t lacking : {0u, uint32_t(kNoReplaceRename), kBoth}) {
    SCOPED_TRACE(lacking);
    const fs::path folder = dir_.path() / ("lacking-" + std::to_string(lacking));
    fs::create_directories(folder / "201011");
    auto at = [&](const std::string& name) { return (folder / name).string(); };
    WriteText(at("a"), "a");
    WriteText(at("taken"), "taken");
    WriteText(at("empty"), "");
    fs::last_write_time(at("empty"), fs::file_time_type::clock::now() - std::chrono::hours(2));
    WriteText(at("fresh"), "");
    WriteText(at("held"), "held");
    testsupport::FaultFileSystem faults;
    faults.Lack(lacking);
    ScopedFileSystem use(&faults);
    Directory dir;
    ASSERT_EQ(dir.Open(folder.string()), 0);

    EXPECT_EQ(ReservesNewNames(dir), lacking == kBoth);
    EXPECT_EQ(RenameNoReplace(at("a"), at("taken")), kErrAlreadyExists);
    EXPECT_EQ(ReadText(at("taken")), "taken");
    EXPECT_EQ(RenameNoReplace(at("a"), at("fresh")), kErrAlreadyExists);
    EXPECT_EQ(RenameNoReplace(at("a"), at("empty")), lacking == kBoth ? 0 : kErrAlreadyExists);
    if (lacking == kBoth) {
      ASSERT_EQ(RenameNoReplace(at("empty"), at("a")), 0);
    }
    // Into a month folder, relative to the held directory.
    EXPECT_EQ(RenameNoReplaceAt(dir, "a", "201011/a"), 0);
    EXPECT_EQ(ReadText(at("201011/a")), "a");
    EXPECT_EQ(fs::hard_link_count(at("201011/a")), 1u);
    File holder;
    ASSERT_EQ(OpenFile(at("held"), Access::kRead, Share::kExclusive, Disposition::kOpenExisting,
                       holder),
              0);
    EXPECT_EQ(RenameNoReplaceAt(dir, "held", "201011/held"), kErrSharingViolation);
    EXPECT_EQ(RemoveFileAt(dir, "held"), kErrSharingViolation);
    holder.Close();
    EXPECT_EQ(RemoveFileAt(dir, "held"), 0);
    // Nothing else: no reservation, no probe file, no second name.
    std::set<std::string> expected = {"201011", "fresh", "taken"};
    if (lacking != kBoth) expected.insert("empty");
    EXPECT_EQ(testsupport::DirNames(folder), expected);
    EXPECT_EQ(testsupport::DirNames(folder / "201011"), std::set<std::string>{"a"});
  }
}

// Where names are reserved by the lock folder, a second client's mount can
// show the name free after the first client moved the same file there, and
// rclone's rename removes what stands under its new name before it finds
// that the source has gone. The file system below imitates both: another
// client moves the file in just before this run's rename, and the rename
// removes its target first. The move must then fail as "not found" with the
// other client's file whole under the name; a rename of this run's own
// file (the merge's) is not staged. When the rename onto the name fails
// (here a folder put there), the file goes back under its name.
TEST_F(PlatformFilesTest, AMoveWhereRenamesRemoveTheirTargetFirstOnlyRemovesItsOwnStagingName) {
  VT_POSIX_ONLY("the lock-folder way of the create-new rename");
  const fs::path folder = dir_.path() / "audited";
  fs::create_directories(folder / "201011");
  auto at = [&](const std::string& name) { return (folder / name).string(); };
  testsupport::FaultFileSystem faults;
  faults.Lack(kNoReplaceRename | kSecondName);
  ScopedFileSystem use(&faults);
  Directory dir;
  ASSERT_EQ(dir.Open(folder.string()), 0);
  std::vector<std::string> renames;
  auto imitate = [&](std::function<void(const std::string&, const std::string&)> before) {
    RenameImitation imitation;
    imitation.removesTargetFirst = true;
    // The names as given to the OS, relative to the folder (the fault file
    // system hands on joined paths).
    const std::string prefix = folder.string() + "/";
    imitation.beforeRename = [&renames, before, prefix](std::string from, std::string to) {
      for (std::string* name : {&from, &to}) {
        if (name->rfind(prefix, 0) == 0) name->erase(0, prefix.size());
      }
      renames.push_back(from + " -> " + to);
      if (before) before(from, to);
    };
    faults.ImitateRenames(imitation);
  };

  // The other client takes the file first.
  WriteText(at("a.BGL"), "moved by the other client");
  imitate([&](const std::string& from, const std::string&) {
    if (from == "a.BGL") fs::rename(at("a.BGL"), at("201011/a.BGL"));
  });
  EXPECT_EQ(RenameNoReplaceAt(dir, "a.BGL", "201011/a.BGL"), kErrFileNotFound);
  EXPECT_EQ(ReadText(at("201011/a.BGL")), "moved by the other client");
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].find("a.BGL -> ."), 0u) << renames[0];

  // Uncontended: two renames, by way of the staging name.
  renames.clear();
  WriteText(at("b.BGL"), "b");
  EXPECT_EQ(RenameNoReplaceAt(dir, "b.BGL", "201011/b.BGL"), 0);
  EXPECT_EQ(ReadText(at("201011/b.BGL")), "b");
  ASSERT_EQ(renames.size(), 2u);
  std::string name, tag;
  int64_t madeAt = 0;
  const std::string staging = renames[0].substr(renames[0].find(" -> ") + 4);
  EXPECT_TRUE(ParseStagingName(staging, name, tag, madeAt)) << staging;
  EXPECT_EQ(name, "b.BGL");
  EXPECT_EQ(tag, RunTag());
  EXPECT_EQ(renames[1], staging + " -> 201011/b.BGL");

  // The rename onto the name fails: the file is back under its name.
  renames.clear();
  WriteText(at("c.BGL"), "c");
  imitate([&](const std::string&, const std::string& to) {
    if (to == "201011/c.BGL") fs::create_directory(at("201011/c.BGL"));
  });
  EXPECT_NE(RenameNoReplaceAt(dir, "c.BGL", "201011/c.BGL"), 0);
  EXPECT_EQ(ReadText(at("c.BGL")), "c");
  fs::remove(at("201011/c.BGL"));

  // A client that moves by a hard link has just made the name a second name
  // of the same file: the rename onto it does nothing and answers success.
  // The file is not moved then, and is back under its own name.
  WriteText(at("e.BGL"), "e");
  RenameImitation linkedFirst;  // a rename that keeps its target (sshfs)
  linkedFirst.beforeRename = [&](const std::string& from, const std::string& to) {
    if (to == at("201011/e.BGL")) fs::create_hard_link(from, to);
  };
  faults.ImitateRenames(linkedFirst);
  EXPECT_EQ(RenameNoReplaceAt(dir, "e.BGL", "201011/e.BGL"), kErrAlreadyExists);
  EXPECT_EQ(ReadText(at("e.BGL")), "e");
  fs::remove(at("201011/e.BGL"));  // the other client takes its link back
  EXPECT_EQ(ReadText(at("e.BGL")), "e");
  fs::remove(at("e.BGL"));

  // This run's own file (a merged file's temporary) takes one rename.
  renames.clear();
  imitate(nullptr);
  const std::string own = "." + std::string("d.BGL.") + RunTag() + ".tmp";
  WriteText(at(own), "d");
  EXPECT_EQ(RenameNoReplaceAt(dir, own, "d.BGL"), 0);
  EXPECT_EQ(renames, std::vector<std::string>{own + " -> d.BGL"});

  // Nothing else: no lock folder, no staging name.
  EXPECT_EQ(testsupport::DirNames(folder), (std::set<std::string>{"201011", "c.BGL", "d.BGL"}));
  EXPECT_EQ(testsupport::DirNames(folder / "201011"), (std::set<std::string>{"a.BGL", "b.BGL"}));
}

// sshfs refuses a hard link onto a taken name with EPERM, as a file system
// without hard links refuses every link. A taken name must then be a
// refusal of this one move, not a way the folder lacks: the run's later
// moves keep the link way (no lock folder, no staging name), as another
// client's moves do.
TEST_F(PlatformFilesTest, ALinkRefusedForATakenNameKeepsTheLinkWay) {
  VT_POSIX_ONLY("the second-name way of the create-new rename");
  const fs::path folder = dir_.path() / "audited";
  fs::create_directories(folder / "201011");
  auto at = [&](const std::string& name) { return (folder / name).string(); };
  testsupport::FaultFileSystem faults;
  faults.Lack(kNoReplaceRename);
  RenameImitation sshfs;
  sshfs.linkOntoTakenNameIsPermission = true;
  std::vector<std::string> renames;
  sshfs.beforeRename = [&](const std::string& from, const std::string& to) {
    renames.push_back(from + " -> " + to);
  };
  faults.ImitateRenames(sshfs);
  ScopedFileSystem use(&faults);
  Directory dir;
  ASSERT_EQ(dir.Open(folder.string()), 0);
  WriteText(at("a.BGL"), "a");
  WriteText(at("201011/a.BGL"), "moved by the other client");
  WriteText(at("b.BGL"), "b");

  EXPECT_EQ(RenameNoReplaceAt(dir, "a.BGL", "201011/a.BGL"), kErrAlreadyExists);
  EXPECT_EQ(ReadText(at("201011/a.BGL")), "moved by the other client");
  EXPECT_FALSE(ReservesNewNames(dir));
  EXPECT_EQ(RenameNoReplaceAt(dir, "b.BGL", "201011/b.BGL"), 0);
  EXPECT_EQ(ReadText(at("201011/b.BGL")), "b");
  EXPECT_EQ(fs::hard_link_count(at("201011/b.BGL")), 1u);
  EXPECT_EQ(renames, std::vector<std::string>{});
  EXPECT_EQ(testsupport::DirNames(folder), (std::set<std::string>{"201011", "a.BGL"}));
}

// A staging name carries the file's name, the run and the moment; its parse
// refuses what only looks like one.
TEST(StagingNames, ParseGivesBackWhatTheNameWasMadeOf) {
  const std::string made = StagingName("AB.CD.BGL");
  std::string name, tag;
  int64_t madeAt = 0;
  ASSERT_TRUE(ParseStagingName(made, name, tag, madeAt)) << made;
  EXPECT_EQ(name, "AB.CD.BGL");
  EXPECT_EQ(tag, RunTag());
  EXPECT_NEAR(double(madeAt), double(LocalToUnix(Now())), 5.0);
  EXPECT_TRUE(IsOwnName("sub/" + made));
  EXPECT_FALSE(IsOwnName("AB.CD.BGL"));
  for (const char* other :
       {"AB.BGL", ".AB.BGL.tmp", ".AB.BGL.host-1-0badf00d.tmp", ".AB.BGL.host-1-0badf00d.12.moving",
        ".AB.BGL.host-1-0badf00d.12.moving.TXT", ".AB.BGL.host-x-0badf00d.12.moving.BGL",
        ".AB.BGL.host-1-0badf00d.1x.moving.BGL", "AB.BGL.host-1-0badf00d.12.moving.BGL"}) {
    EXPECT_FALSE(ParseStagingName(other, name, tag, madeAt)) << other;
  }
  ASSERT_TRUE(ParseStagingName(".AB.BGL.other_host-42-0badf00d.12.moving.BGL", name, tag, madeAt));
  EXPECT_EQ(name, "AB.BGL");
  EXPECT_EQ(tag, "other_host-42-0badf00d");
  EXPECT_EQ(madeAt, 12);
}

#ifdef __linux__
// The share-mode check on a FUSE mount opens nothing and looks the lock up
// in the kernel's list instead: that list must show a lock of this process
// on exactly the file it is on, and no longer once it is given up.
TEST_F(PlatformFilesTest, TheKernelsListOfLocksShowsWhoHoldsAFile) {
  WriteText(P("held"), "x");
  WriteText(P("other"), "y");
  FileIdentity held, other;
  ASSERT_EQ(IdentityOf(P("held"), held), 0);
  ASSERT_EQ(IdentityOf(P("other"), other), 0);
  bool known = false;
  EXPECT_FALSE(posix_system::FlockHeldOn(held.volume, held.index, known));
  File holder;
  ASSERT_EQ(
      OpenFile(P("held"), Access::kRead, Share::kExclusive, Disposition::kOpenExisting, holder), 0);
  EXPECT_TRUE(posix_system::FlockHeldOn(held.volume, held.index, known));
  EXPECT_TRUE(known);
  EXPECT_FALSE(posix_system::FlockHeldOn(other.volume, other.index, known));
  holder.Close();
  EXPECT_FALSE(posix_system::FlockHeldOn(held.volume, held.index, known));
}

// A mount's type comes from the device the directory is on, so a folder
// below the mount point and one reached through a link are told alike.
TEST_F(PlatformFilesTest, AMountsTypeIsThatOfTheDeviceTheDirectoryIsOn) {
  EXPECT_EQ(posix_system::MountTypeOf("/proc"), "proc");
  EXPECT_EQ(posix_system::MountTypeOf("/proc/self/fd"), "proc");
  std::filesystem::create_directory_symlink("/proc/self", P("proc-link"));
  EXPECT_EQ(posix_system::MountTypeOf(P("proc-link")), "proc");
  EXPECT_EQ(posix_system::MountTypeOf(P("missing")), "");
  EXPECT_NE(posix_system::MountTypeOf(P("")), "");
  EXPECT_EQ(VolumeSuitedRequestsInFlight(P("")), 0);  // a local disk: none known
}
#endif

// Identity belongs to the file and not to its path or contents: a hard link and a detour through
// "sub/.." are equal to "a", while a second file with the same byte is not.
TEST_F(PlatformFilesTest, IdentityTellsWhetherTwoPathsReachTheSameFile) {
  WriteText(P("a"), "a");
  WriteText(P("b"), "a");  // the same bytes, another file
  fs::create_hard_link(P("a"), P("hard"));
  fs::create_directory(P("sub"));
  FileIdentity a, b, hard, viaSub, dir, viaDot;
  ASSERT_EQ(IdentityOf(P("a"), a), 0);
  ASSERT_EQ(IdentityOf(P("b"), b), 0);
  ASSERT_EQ(IdentityOf(P("hard"), hard), 0);
  const std::string sep(1, kSeparator);
  // The folder "sub" was created for this path, since POSIX resolves ".." by walking through the
  // folder and fails if it is missing.
  ASSERT_EQ(IdentityOf(P("sub") + sep + ".." + sep + "a", viaSub), 0);
  ASSERT_EQ(IdentityOf(dir_.path().string(), dir), 0);
  // Directories have identities too, so two spellings of one folder can be recognised as the same.
  ASSERT_EQ(IdentityOf(P("sub") + sep + "..", viaDot), 0);
  EXPECT_EQ(hard, a);
  EXPECT_EQ(viaSub, a);
  EXPECT_FALSE(b == a);
  EXPECT_EQ(viaDot, dir);
  EXPECT_FALSE(dir == a);
  FileIdentity missing;
  EXPECT_EQ(IdentityOf(P("missing"), missing), kErrFileNotFound);
#ifndef _WIN32
  // A link is followed to what it names.
  FileIdentity soft;
  fs::create_symlink(P("a"), P("soft"));
  ASSERT_EQ(IdentityOf(P("soft"), soft), 0);
  EXPECT_EQ(soft, a);
#endif
}

TEST_F(PlatformFilesTest, TruncateCutsTheFileAndReadAtKeepsThePosition) {
  File file;
  ASSERT_EQ(OpenFile(P("f"), Access::kReadWrite, Share::kExclusive, Disposition::kCreateNew, file),
            0);
  size_t written = 0;
  ASSERT_EQ(file.Write("0123456789", 10, written), 0);
  ASSERT_EQ(file.Truncate(4), 0);
  ASSERT_EQ(file.Seek(1), 0);
  char buffer[8] = {};
  size_t read = 0;
  ASSERT_EQ(file.ReadAt(2, buffer, sizeof buffer, read), 0);
  EXPECT_EQ(std::string(buffer, read), "23");
  ASSERT_EQ(file.Read(buffer, sizeof buffer, read), 0);
  EXPECT_EQ(std::string(buffer, read), "123");
}

TEST_F(PlatformFilesTest, ListingCarriesTheAttributes) {
  WriteText(P("plain.BGL"), "x");
  WriteText(P(".dot.BGL"), "x");
  fs::create_directory(P("sub"));
#ifdef _WIN32
  // The native attributes as they are; a leading dot means nothing.
  WriteText(P("hidden"), "x");
  WriteText(P("system"), "x");
  WriteText(P("ro"), "x");
  ASSERT_EQ(RunShell("attrib +h " + ShellQuote(P("hidden")) + " && attrib +s " +
                     ShellQuote(P("system")) + " && attrib +r " + ShellQuote(P("ro"))),
            0);
  // Windows marks newly written files with the archive attribute, so it is expected on every file
  // here but not on the folder.
  const std::map<std::string, uint32_t> expected{{"plain.BGL", kAttrArchive},
                                                 {".dot.BGL", kAttrArchive},
                                                 {"sub", kAttrDirectory},
                                                 {"hidden", kAttrArchive | kAttrHidden},
                                                 {"system", kAttrArchive | kAttrSystem},
                                                 {"ro", kAttrArchive | kAttrReadOnly}};
#else
  ASSERT_EQ(RunShell("mkfifo " + ShellQuote(P("pipe"))), 0);
  // POSIX has no such attributes, so they are derived: a leading dot counts as hidden, and a FIFO,
  // being neither file nor folder, as system.
  const std::map<std::string, uint32_t> expected{{"plain.BGL", 0},
                                                 {".dot.BGL", kAttrHidden},
                                                 {"sub", kAttrDirectory},
                                                 {"pipe", kAttrSystem}};
#endif
  DirReader reader;
  ASSERT_EQ(reader.Open(dir_.path().string()), 0);
  // A map makes the order of the listing irrelevant. Comparing it whole also fails on an
  // unexpected name, such as "." or "..".
  std::map<std::string, uint32_t> seen;
  DirEntry entry;
  while (reader.Next(entry)) seen[entry.name] = entry.attributes;
  EXPECT_EQ(seen, expected);
#ifdef _WIN32
  // Windows refuses to delete a read-only file, so the attributes are cleared before the directory
  // goes away.
  RunShell("attrib -r -h -s " + ShellQuote(P("*")));
#endif
}

// A file held by another open is busy, whoever holds it; a missing directory
// on the way is a missing file.
TEST_F(PlatformFilesTest, SharingAndErrorCodes) {
  WriteText(P("f"), "x");
  File held;
  ASSERT_EQ(OpenFile(P("f"), Access::kRead, Share::kExclusive, Disposition::kOpenExisting, held),
            0);
  File second;
  EXPECT_EQ(OpenFile(P("f"), Access::kRead, Share::kDenyWriters, Disposition::kOpenExisting,
                     second),
            kErrSharingViolation);
  held.Close();
  // Two writers that deny writers exclude each other; a reader taking no
  // share of its own is let in.
  File writer;
  ASSERT_EQ(OpenFile(P("f"), Access::kReadWrite, Share::kDenyWriters, Disposition::kOpenExisting,
                     writer),
            0);
  EXPECT_EQ(OpenFile(P("f"), Access::kReadWrite, Share::kDenyWriters, Disposition::kOpenExisting,
                     second),
            kErrSharingViolation);
  EXPECT_EQ(ReadText(P("f")), "x");
  writer.Close();
  EXPECT_EQ(OpenFile(P("nowhere/f"), Access::kRead, Share::kShareAll, Disposition::kOpenExisting,
                     second),
            kErrFileNotFound);
  EXPECT_EQ(OpenFile(P("f"), Access::kWrite, Share::kShareAll, Disposition::kCreateNew, second),
            kErrAlreadyExists);
  EXPECT_EQ(RenameNoReplace(P("nowhere/f"), P("g")), kErrFileNotFound);
}

// A replacing rename tells a held file (either end) from a read-only target,
// as callers wait on the one and give up on the other; nothing changes.
TEST_F(PlatformFilesTest, ARenameReplacingTellsAHeldFileFromAReadOnlyOne) {
  WriteText(P("from"), "new");
  WriteText(P("to"), "old");
  WriteText(P("ro"), "kept");
  fs::permissions(P("ro"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const struct {
    const char* held;  // opened exclusively during the rename
    const char* to;
    int answer;
  } cases[] = {
      {"to", "to", kErrSharingViolation},
      {"from", "to", kErrSharingViolation},
      {nullptr, "ro", kErrAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held ? c.held : "nothing") + " held, onto " + c.to);
    File holder;
    if (c.held != nullptr) {
      ASSERT_EQ(OpenFile(P(c.held), Access::kRead, Share::kExclusive, Disposition::kOpenExisting,
                         holder),
                0);
    }
    EXPECT_EQ(RenameReplacing(P("from"), P(c.to)), c.answer);
    holder.Close();
    EXPECT_EQ(ReadText(P("from")), "new");
    EXPECT_EQ(ReadText(P("to")), "old");
    EXPECT_EQ(ReadText(P("ro")), "kept");
  }
  EXPECT_EQ(RenameReplacing(P("from"), P("to")), 0);
  EXPECT_EQ(ReadText(P("to")), "new");
  fs::permissions(P("ro"), fs::perms::owner_write, fs::perm_options::add);
}

// A change prepared ahead answers what the checked change would (a held
// file, a read-only file for a delete), and while prepared the file is
// refused to others; the change made after it releases the hold.
TEST_F(PlatformFilesTest, AChangeHeldAheadRefusesWhatTheCheckedChangeRefuses) {
  Directory dir;
  ASSERT_EQ(dir.Open(dir_.path().string()), 0);
  for (const char* name : {"a", "b", "ro", "busy"}) WriteText(P(name), "x");
  fs::permissions(P("ro"), fs::perms::owner_read | fs::perms::group_read);
  File busy;
  ASSERT_EQ(OpenFile(P("busy"), Access::kRead, Share::kExclusive, Disposition::kOpenExisting, busy),
            0);
  // The refusal comes from the hold (POSIX) or from the change (Windows).
  NativeHandle held = kInvalidHandle;
  auto removed = [&](const char* name) {
    const int rc = HoldForChangeAt(dir, name, true, held);
    return rc != 0 ? rc : RemoveHeldAt(dir, name, held);
  };
  auto renamed = [&](const char* name, const char* to) {
    const int rc = HoldForChangeAt(dir, name, false, held);
    return rc != 0 ? rc : RenameHeldAt(dir, name, to, held);
  };
  EXPECT_EQ(removed("busy"), kErrSharingViolation);
  EXPECT_EQ(renamed("busy", "busy2"), kErrSharingViolation);
  EXPECT_EQ(held, kInvalidHandle);
  EXPECT_EQ(removed("ro"), kErrAccessDenied);
  EXPECT_EQ(renamed("ro", "ro2"), 0);
  EXPECT_EQ(held, kInvalidHandle);

  ASSERT_EQ(HoldForChangeAt(dir, "a", true, held), 0);
#ifndef _WIN32
  // POSIX: the hold is this process's lock, which others' checks meet.
  File other;
  EXPECT_EQ(OpenFile(P("a"), Access::kRead, Share::kExclusive, Disposition::kOpenExisting, other),
            kErrSharingViolation);
  EXPECT_EQ(RemoveFile(P("a")), kErrSharingViolation);
#endif
  EXPECT_EQ(RemoveHeldAt(dir, "a", held), 0);
  EXPECT_FALSE(fs::exists(P("a")));

  // A hold given up leaves the file free; without a hold the change checks.
  ASSERT_EQ(HoldForChangeAt(dir, "b", true, held), 0);
  ReleaseHold(held);
  EXPECT_EQ(held, kInvalidHandle);
  EXPECT_EQ(RenameHeldAt(dir, "busy", "busy2", held), kErrSharingViolation);
  EXPECT_EQ(RemoveHeldAt(dir, "b", held), 0);
  EXPECT_TRUE(fs::exists(P("busy")));
  EXPECT_FALSE(fs::exists(P("b")));
  fs::permissions(P("ro2"), fs::perms::owner_write, fs::perm_options::add);
}

// Counts writes and fails the second one with a full disk.
class FailSecondWrite : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // The counter is raised before the test, so the failing call is counted too. Every other write
  // goes on to the wrapped file system.
  int Write(NativeHandle h, const void* data, size_t size, size_t& written) override {
    if (++writes == 2) {
      // The count is the caller's result as well, so a failing override has to set it; otherwise
      // the caller could read a stale number.
      written = 0;
      return kDiskFull;
    }
    return ForwardingFileSystem::Write(h, data, size, written);
  }
  // The test expects this very value back from File::Write, so the layer must hand on an
  // override's code unchanged.
  static constexpr int kDiskFull = 28;
  int writes = 0;
};

// Names outside any ANSI code page and a combining accent go to the OS and
// come back from a listing byte for byte, and the name the listing gave
// opens, renames and removes the file. (The paths are joined as texts:
// std::filesystem would take a narrow name through the ANSI code page.)
TEST_F(PlatformFilesTest, NamesOfAnyCharacterRoundTripThroughTheOs) {
  const std::string sep(1, kSeparator);
  const std::string folder = dir_.path().string() + sep + "bgl-\xe4\xb8\xad";
  ASSERT_EQ(MakeDirectory(folder), 0);
  std::set<std::string> names = {"\xe4\xb8\xad.BGL", "\xe6\x96\x87.BGL", "\xc4\x81.BGL", "a.BGL",
                                 "e\xcc\x81.BGL",    "\xc3\xa9.BGL"};
  for (const std::string& name : names) {
    File file;
    ASSERT_EQ(OpenFile(folder + sep + name, Access::kWrite, Share::kExclusive,
                       Disposition::kCreateNew, file),
              0)
        << name;
    size_t written = 0;
    ASSERT_EQ(file.Write(name.data(), name.size(), written), 0);
  }
  // A lone surrogate (its three-byte form), where the file system holds one:
  // NTFS does, Wine's mapping to host names does not.
  const std::string lone = "\xed\xa0\x80.BGL";
  File loneFile;
  if (OpenFile(folder + sep + lone, Access::kWrite, Share::kExclusive, Disposition::kCreateNew,
               loneFile) == 0) {
    size_t written = 0;
    ASSERT_EQ(loneFile.Write(lone.data(), lone.size(), written), 0);
    names.insert(lone);
  }
  loneFile.Close();
  std::set<std::string> listed;
  DirReader reader;
  ASSERT_EQ(reader.Open(folder), 0);
  for (DirEntry entry; reader.Next(entry);) listed.insert(entry.name);
  reader.Close();
  EXPECT_EQ(listed, names);
  for (const std::string& name : listed) {
    File file;
    ASSERT_EQ(OpenFile(folder + sep + name, Access::kRead, Share::kDenyWriters,
                       Disposition::kOpenExisting, file),
              0)
        << name;
    std::string content(64, '\0');
    size_t read = 0;
    ASSERT_EQ(file.Read(content.data(), content.size(), read), 0);
    EXPECT_EQ(content.substr(0, read), name);  // each name reached its own file
    file.Close();
    EXPECT_EQ(RenameNoReplace(folder + sep + name, folder + sep + "moved-" + name), 0) << name;
    EXPECT_EQ(RemoveFile(folder + sep + "moved-" + name), 0) << name;
  }
  DirReader after;
  ASSERT_EQ(after.Open(folder), 0);
  DirEntry left;
  EXPECT_FALSE(after.Next(left)) << left.name;
}

// A text that is not UTF-8 names nothing on Windows: every call refuses it
// with its own code instead of reaching another name. POSIX names are bytes.
TEST_F(PlatformFilesTest, ANameThatIsNotUtf8IsRefusedOnWindowsOnly) {
  const std::string bad = dir_.path().string() + kSeparator + "\xe9.BGL";
#ifdef _WIN32
  EXPECT_FALSE(IsConvertibleName(bad));
  File file;
  EXPECT_EQ(OpenFile(bad, Access::kWrite, Share::kExclusive, Disposition::kCreateNew, file),
            kErrNameNotConvertible);
  DirReader reader;
  EXPECT_EQ(reader.Open(bad), kErrNameNotConvertible);
  PathInfo info;
  EXPECT_EQ(Stat(bad, info), kErrNameNotConvertible);
  EXPECT_EQ(MakeDirectory(bad), kErrNameNotConvertible);
  EXPECT_EQ(RenameNoReplace(dir_.path().string() + kSeparator + "any", bad),
            kErrNameNotConvertible);
  EXPECT_EQ(ErrorText(kErrNameNotConvertible), "the name is not valid UTF-8");
#else
  EXPECT_TRUE(IsConvertibleName(bad));
  File file;
  EXPECT_EQ(OpenFile(bad, Access::kWrite, Share::kExclusive, Disposition::kCreateNew, file), 0);
#endif
  EXPECT_TRUE(IsConvertibleName(dir_.path().string() + kSeparator + "\xe4\xb8\xad"));
}

// Local times take the zone's rules for the date itself, not the offset in
// force today: both seasons, north and south, and a year whose rules were
// not today's (New York began summer time in April until 2006, in March
// since 2007; Sao Paulo kept summer time until 2019). POSIX runs the test
// again under each zone; Windows takes its zone from the system's settings,
// which Wine takes from TZ when it starts, so there the rows of the zone in
// TZ are checked (the Windows stage runs it under each zone Wine maps
// rightly: Wine 8 takes America/Sao_Paulo for a zone without summer time).
TEST(PlatformClockTest, LocalTimeFollowsTheRulesOfTheDate) {
  const struct {
    const char* zone;
    int64_t utc;  // 12:00 UTC that day
    int hour;
    int offset;
  } rows[] = {
      {"Europe/Berlin", 1310731200, 14, 7200},       // 2011-07-15
      {"Europe/Berlin", 1295092800, 13, 3600},       // 2011-01-15
      {"Australia/Sydney", 1310731200, 22, 36000},   // 2011-07-15
      {"Australia/Sydney", 1323950400, 23, 39600},   // 2011-12-15
      {"America/New_York", 1142856000, 7, -18000},   // 2006-03-20
      {"America/New_York", 1174392000, 8, -14400},   // 2007-03-20
      {"America/Sao_Paulo", 1323950400, 10, -7200},  // 2011-12-15
      {"America/Sao_Paulo", 1310731200, 9, -10800},  // 2011-07-15
  };
  const std::string zone = GetEnv("TZ");
  bool checked = false;
  for (const auto& row : rows) {
    if (zone != row.zone) continue;
    checked = true;
    const LocalTime local = UnixToLocal(row.utc);
    EXPECT_EQ(local.hour, row.hour) << row.zone << " " << row.utc;
    EXPECT_EQ(local.utcOffsetSeconds, row.offset) << row.zone << " " << row.utc;
    EXPECT_EQ(LocalToUnix(local), row.utc) << row.zone << " " << row.utc;
  }
  if (checked) return;
#ifdef _WIN32
  GTEST_SKIP() << "TZ names none of the test's zones (the Windows stage sets it)";
#else
  std::set<std::string> zones;
  for (const auto& row : rows) zones.insert(row.zone);
  for (const std::string& each : zones) {
    const std::string command =
        "TZ=" + each + " " + ShellQuote(ProgramPath()) +
        " --gtest_filter=PlatformClockTest.LocalTimeFollowsTheRulesOfTheDate"
        " > /dev/null 2>&1";
    EXPECT_EQ(RunShell(command), 0) << command;
  }
#endif
}

// The coarse tick counts on the same clock as the fine one: read between two
// fine ticks, it is never past the later and at most a timer period (1 to
// 10 ms, give or take) behind the earlier, so that a time begun on one and
// read on the other never runs backwards.
TEST(PlatformClockTest, TheCoarseTickIsTheFineOneAsOfTheLastTimerTick) {
  for (int i = 0; i < 2000; ++i) {
    const uint32_t before = TickCount();
    const uint32_t coarse = CoarseTickCount();
    const uint32_t after = TickCount();
    ASSERT_LE(int32_t(coarse - after), 0) << i;
    ASSERT_LE(int32_t(before - coarse), 20) << i;
  }
}

// The console and the log get the ANSI code page's bytes for what it holds
// (never a look-alike: "ā" is no "a") and the escapes of the UTF-8 bytes for
// the rest; POSIX writes the text as it is.
TEST(PlatformOutputTest, TextsGoOutInTheOutputEncoding) {
  const std::string texts[] = {"a.BGL",         "\xc3\xa9.BGL",     "\xc4\x81.BGL",
                               "e\xcc\x81.BGL", "\xe4\xb8\xad.BGL", "\xed\xa0\x80",
                               "\xe9"};
#ifdef _WIN32
  if (ToOutputEncoding("\xc3\xa9") != "\xe9") GTEST_SKIP() << "the ANSI code page is not 1252";
  const std::string expected[] = {
      "a.BGL",           "\xe9.BGL", "\\xC4\\x81.BGL", "e\\xCC\\x81.BGL", "\\xE4\\xB8\\xAD.BGL",
      "\\xED\\xA0\\x80", "\xe9"};
#else
  const std::string(&expected)[7] = texts;
#endif
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(ToOutputEncoding(texts[i]), expected[i]) << texts[i];
}

TEST_F(PlatformFilesTest, AnInstalledFileSystemSeesEveryCallUntilItIsRemoved) {
  FailSecondWrite faulty(NativeFileSystem());
  {
    ScopedFileSystem use(&faulty);
    EXPECT_EQ(&CurrentFileSystem(), &faulty);
    File file;
    ASSERT_EQ(OpenFile(P("f"), Access::kWrite, Share::kExclusive, Disposition::kCreateNew, file),
              0);
    size_t written = 0;
    EXPECT_EQ(file.Write("ab", 2, written), 0);
    EXPECT_EQ(file.Write("cd", 2, written), FailSecondWrite::kDiskFull);
  }
  EXPECT_EQ(&CurrentFileSystem(), &NativeFileSystem());
  EXPECT_EQ(faulty.writes, 2);
  EXPECT_EQ(ReadText(P("f")), "ab");
}

// The directory operations, run once on the native file system (relative to
// the directory's handle) and once through a wrapper (FileSystem's defaults:
// joined paths and listings by path); both must answer alike.
class DirectoryOpsTest : public PlatformFilesTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the run: true installs the wrapper, false passes no file system. The order
  // of the fields matters: wrapper_ is built before use_ takes its address, and use_ is destroyed
  // first, so the wrapper is uninstalled before it dies.
  DirectoryOpsTest() : wrapper_(NativeFileSystem()), use_(GetParam() ? &wrapper_ : nullptr) {}
  ForwardingFileSystem wrapper_;
  ScopedFileSystem use_;
};

TEST_P(DirectoryOpsTest, ListsTheOrdinaryFilesAndNothingElse) {
  VT_POSIX_ONLY("symbolic links and FIFOs");
  WriteText(P("BRA420111206235959L.BGL"), "x");
  WriteText(P("bra420111206235959l.bgl"), "x");
  WriteText(P(".USA420111206235959L.BGL"), "x");  // hidden
  fs::create_directory(P("ARG420111206235959L.BGL"));
  WriteText(P("target"), "x");
  fs::create_symlink(P("target"), P("MEX420111206235959L.BGL"));
  fs::create_symlink(P("nowhere"), P("CHL420111206235959L.BGL"));
  ASSERT_EQ(RunShell("mkfifo " + ShellQuote(P("VEN420111206235959L.BGL"))), 0);
  Directory dir;
  ASSERT_EQ(dir.Open(dir_.path().string() + "/"), 0);
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(ListOrdinaryFiles(dir, names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BRA420111206235959L.BGL", "MEX420111206235959L.BGL",
                                             "bra420111206235959l.bgl", "target"}));
  // A second listing through the same handle starts again from the top;
  // with the other entries, the same ordinary ones.
  std::vector<std::string> others{"stale"};
  ASSERT_EQ(ListFolderFiles(dir, names, others), 0);
  EXPECT_EQ(names.size(), 4u);
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others,
            (std::vector<std::string>{".USA420111206235959L.BGL", "ARG420111206235959L.BGL",
                                      "CHL420111206235959L.BGL", "VEN420111206235959L.BGL"}));
  Directory missing;
  EXPECT_NE(missing.Open(P("missing")), 0);
  EXPECT_NE(ListOrdinaryFiles(missing, names), 0);
  EXPECT_TRUE(names.empty());
}

TEST_P(DirectoryOpsTest, OpensStatsAndRenamesRelativeToTheDirectory) {
  WriteText(P("a.BGL"), "abc");
  WriteText(P("b.BGL"), "b");
  fs::create_directory(P("201112"));
  Directory dir;
  ASSERT_EQ(dir.Open(dir_.path().string()), 0);
  EXPECT_EQ(dir.PathOf("a.BGL"), P("a.BGL"));

  File file;
  ASSERT_EQ(OpenFileAt(dir, "a.BGL", Access::kRead, Share::kExclusive, Disposition::kOpenExisting,
                       file),
            0);
  EXPECT_EQ(file.SizeAtOpen(), 3);
  File second;
  EXPECT_EQ(OpenFileAt(dir, "missing.BGL", Access::kRead, Share::kExclusive,
                       Disposition::kOpenExisting, second),
            kErrFileNotFound);
  file.Close();

  PathInfo info;
  ASSERT_EQ(StatAt(dir, "201112", info), 0);
  EXPECT_TRUE(info.directory);
  EXPECT_EQ(StatAt(dir, "missing.BGL", info), kErrFileNotFound);

  EXPECT_EQ(RenameNoReplaceAt(dir, "a.BGL", "b.BGL"), kErrAlreadyExists);
  EXPECT_EQ(RenameNoReplaceAt(dir, "a.BGL", "a.BGL"), kErrAlreadyExists);
  EXPECT_EQ(RenameNoReplaceAt(dir, "a.BGL", "201111/a.BGL"), kErrFileNotFound);
  EXPECT_EQ(RenameNoReplaceAt(dir, "a.BGL", "201112/a.BGL"), 0);
  EXPECT_EQ(ReadText(P("201112/a.BGL")), "abc");
  EXPECT_EQ(ReadText(P("b.BGL")), "b");
  // A file of the process's own is renamed as surely without a check.
  EXPECT_EQ(RenameOwnNoReplaceAt(dir, "b.BGL", "201112/a.BGL"), kErrAlreadyExists);
  EXPECT_EQ(RenameOwnNoReplaceAt(dir, "b.BGL", "c.BGL"), 0);
  EXPECT_EQ(ReadText(P("c.BGL")), "b");
  EXPECT_EQ(ReadText(P("201112/a.BGL")), "abc");
  EXPECT_EQ(SyncDirectoryAt(dir), 0);
}

TEST_P(DirectoryOpsTest, AnAppendingOpenWritesAtTheEndAndRefusesAsTheOpenDoes) {
  WriteText(P("log"), "older\r\n");
  File file;
  ASSERT_EQ(OpenFileForAppend(P("log"), Share::kDenyWriters, file), 0);
  File other;
  EXPECT_TRUE(IsSharingViolation(
      OpenFile(P("log"), Access::kWrite, Share::kDenyWriters, Disposition::kOpenExisting, other)));
  size_t written = 0;
  ASSERT_EQ(file.Write("new\r\n", 5, written), 0);
  EXPECT_EQ(written, 5u);
  file.Close();
  EXPECT_EQ(ReadText(P("log")), "older\r\nnew\r\n");
  EXPECT_TRUE(IsNotFound(OpenFileForAppend(P("missing"), Share::kDenyWriters, file)));
  EXPECT_FALSE(file.IsOpen());
}

// Both ends of a file in one call: what the file lacks reads as zeros, also
// over bytes the buffers held before; a file shorter than the tail gives its
// last byte at the tail's end. The file is closed after, and a missing one
// is told as the open's failure.
TEST_P(DirectoryOpsTest, ReadsBothEndsOfAFileInOneCall) {
  Directory dir;
  ASSERT_EQ(dir.Open(dir_.path().string()), 0);
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += char('A' + i % 26);
  for (const size_t size :
       {size_t(0), size_t(1), size_t(5), size_t(13), size_t(14), size_t(20), size_t(100)}) {
    SCOPED_TRACE(size);
    WriteText(P("f.BGL"), bytes.substr(0, size));
    char head[16], tail[14];
    std::fill(std::begin(head), std::end(head), '#');
    std::fill(std::begin(tail), std::end(tail), '#');
    EndReads reads;
    reads.head = head;
    reads.headSize = sizeof(head);
    reads.tail = tail;
    reads.tailSize = sizeof(tail);
    ASSERT_EQ(ReadEndsAt(dir, "f.BGL", reads), 0);
    EXPECT_TRUE(reads.opened);
    EXPECT_EQ(reads.size, int64_t(size));
    std::string expectedHead = bytes.substr(0, std::min(size, sizeof(head)));
    expectedHead.resize(sizeof(head), '\0');
    std::string expectedTail(sizeof(tail), '\0');
    if (size >= sizeof(tail)) {
      expectedTail = bytes.substr(size - sizeof(tail), sizeof(tail));
    } else if (size > 0) {
      expectedTail.back() = bytes[size - 1];
    }
    EXPECT_EQ(std::string(head, sizeof(head)), expectedHead);
    EXPECT_EQ(std::string(tail, sizeof(tail)), expectedTail);
    File again;  // not held any more
    EXPECT_EQ(OpenFileAt(dir, "f.BGL", Access::kRead, Share::kExclusive, Disposition::kOpenExisting,
                         again),
              0);
  }
  char head[4] = {'#', '#', '#', '#'}, tail[2] = {'#', '#'};
  EndReads reads;
  reads.head = head;
  reads.headSize = sizeof(head);
  reads.tail = tail;
  reads.tailSize = sizeof(tail);
  EXPECT_EQ(ReadEndsAt(dir, "missing.BGL", reads), kErrFileNotFound);
  EXPECT_FALSE(reads.opened);
  EXPECT_EQ(std::string(head, 4) + std::string(tail, 2), std::string(6, '\0'));
}

// Bool() supplies false and true, so each TEST_P above runs twice, first on the native file system
// and then through the wrapper.
INSTANTIATE_TEST_SUITE_P(NativeAndDefaults, DirectoryOpsTest, ::testing::Bool());

// Stat waits, for the paths naming "slow", until it is let go.
class SlowStat : public ForwardingFileSystem {
 public:
  SlowStat() : ForwardingFileSystem(NativeFileSystem()) {}
  int Stat(const std::string& path, PathInfo& info) override {
    if (path.find("slow") != std::string::npos) {
      entered.set_value();
      letGo.wait();
    }
    return ForwardingFileSystem::Stat(path, info);
  }
  std::promise<void> entered;
  std::shared_future<void> letGo;
};

// A call is in flight, named by its path, from its start to its end, also a
// call nested in it; threads that made calls and ended leave none behind
// (and end without fault: many threads, each started for a few calls).
TEST_F(PlatformFilesTest, ACallIsInFlightUntilItComesBackOnWhicheverThread) {
  SlowStat slow;
  std::promise<void> letGo;
  slow.letGo = letGo.get_future().share();
  ScopedFileSystem use(&slow);
  CallInFlight call;
  ASSERT_FALSE(LongestCallInFlight(call));

  std::thread caller([&] {
    PathInfo info;
    Stat(P("slow"), info);
  });
  slow.entered.get_future().wait();
  ASSERT_TRUE(LongestCallInFlight(call));
  EXPECT_EQ(call.path, P("slow"));
  SleepMs(50);  // the slow call is the longer by more than a clock tick
  {
    const WatchedCall outer(P("outer"));
    PathInfo info;
    Stat(P("inner"), info);  // part of the outer call
    ASSERT_TRUE(LongestCallInFlight(call));
    EXPECT_EQ(call.path, P("slow"));
    letGo.set_value();
    caller.join();
    ASSERT_TRUE(LongestCallInFlight(call));
    EXPECT_EQ(call.path, P("outer"));
  }
  EXPECT_FALSE(LongestCallInFlight(call));

  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        PathInfo info;
        for (int i = 0; i < 3; ++i) Stat(P("quick"), info);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_FALSE(LongestCallInFlight(call));
}

}  // namespace
}  // namespace vt::platform
