// The calls in flight as the watchdog sees them: a look made while other
// threads start and end calls never answers more time than a call took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vt::platform {
namespace {

// Answers every stat at once: the calls start and end as fast as they can.
class InstantStat : public ForwardingFileSystem {
 public:
  InstantStat() : ForwardingFileSystem(NativeFileSystem()) {}
  int Stat(const std::string& path, PathInfo& info) override {
    (void)path;
    info = PathInfo();
    return 0;
  }
};

// A look begins at some moment and goes through every thread's call: a call
// that starts on a thread while the look goes through the others must count
// from its own start, not from before it (an unsigned difference that goes
// below zero reads as some 49 days, and the watchdog would end a healthy run
// at once). Many short calls on many threads, looked at over and over.
TEST(CallsInFlightTest, ACallThatStartsDuringTheLookIsNeverOlderThanTheLook) {
  InstantStat instant;
  const ScopedFileSystem use(&instant);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      PathInfo info;
      while (!stop.load(std::memory_order_relaxed)) Stat("x", info);
    });
  }
  // Each call here takes microseconds; a look that takes a few milliseconds
  // on a loaded machine still answers far less than a second.
  constexpr uint32_t kFarTooLongMs = 10000;
  uint32_t longest = 0;
  int looks = 0, found = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end && longest <= kFarTooLongMs) {
    CallInFlight call;
    ++looks;
    if (!LongestCallInFlight(call)) continue;
    ++found;
    longest = std::max(longest, call.elapsedMs);
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_LE(longest, kFarTooLongMs) << "after " << looks << " looks";
  EXPECT_GT(found, 0);  // the calls were seen at all
}

// No call: nothing in flight; a call that does not come back is seen, with
// its path and the time it has taken so far.
TEST(CallsInFlightTest, AStuckCallIsSeenWithItsPathAndItsTime) {
  class StuckStat : public ForwardingFileSystem {
   public:
    StuckStat() : ForwardingFileSystem(NativeFileSystem()) {}
    int Stat(const std::string& path, PathInfo& info) override {
      (void)path;
      info = PathInfo();
      entered = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  };
  StuckStat stuck;
  const ScopedFileSystem use(&stuck);
  CallInFlight none;
  EXPECT_FALSE(LongestCallInFlight(none));
  std::thread caller([] {
    PathInfo info;
    Stat("share/stuck.BGL", info);
  });
  while (!stuck.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CallInFlight call;
  const bool seen = LongestCallInFlight(call);
  stuck.release = true;
  caller.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(call.path, "share/stuck.BGL");
  EXPECT_GE(call.elapsedMs, 250u);
  EXPECT_LT(call.elapsedMs, 10000u);
  CallInFlight after;
  EXPECT_FALSE(LongestCallInFlight(after));
}

// The system frees a handle as its close starts (a file system's flush comes
// after), so another thread's open may be given the same handle while that
// close still runs. Each call keeps its own file's name: the close that does
// not come back is named by the file it closes, and the other file's name is
// not cleared once that close returns.
TEST(CallsInFlightTest, AHandleGivenAgainDuringItsCloseLeavesEachCallItsOwnName) {
  testsupport::TempDir dir;
  const std::string closed = (dir.path() / "closed.BGL").string();
  const std::string opened = (dir.path() / "opened.BGL").string();
  std::ofstream(closed) << "x";
  std::ofstream(opened) << "x";

  // The close frees the handle at once, then stays until released; in
  // between, another thread opens `opened` and stays in its read.
  class SlowClose : public ForwardingFileSystem {
   public:
    explicit SlowClose(std::string path) : ForwardingFileSystem(NativeFileSystem()), path_(path) {}
    int Close(NativeHandle h) override {
      const int rc = ForwardingFileSystem::Close(h);
      if (!armed.exchange(false)) return rc;
      other = std::thread([this] {
        File file;
        if (OpenFile(path_, Access::kRead, Share::kShareAll, Disposition::kOpenExisting, file) !=
            0) {
          return;
        }
        otherHandle = file.handle();
        char byte;
        size_t read = 0;
        file.Read(&byte, 1, read);
      });
      while (!reading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!releaseClose.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return rc;
    }
    int Read(NativeHandle h, void* out, size_t size, size_t& read) override {
      if (h == otherHandle.load()) {
        reading = true;
        while (!releaseRead.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return ForwardingFileSystem::Read(h, out, size, read);
    }
    std::atomic<bool> armed{false}, reading{false}, releaseClose{false}, releaseRead{false};
    std::atomic<NativeHandle> otherHandle{kInvalidHandle};
    std::thread other;

   private:
    std::string path_;
  };
  SlowClose slow(opened);
  const ScopedFileSystem use(&slow);

  std::thread closer([&] {
    File file;
    ASSERT_EQ(OpenFile(closed, Access::kRead, Share::kShareAll, Disposition::kOpenExisting, file),
              0);
    slow.armed = true;
    file.Close();
  });
  while (!slow.reading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CallInFlight whileClosing;
  ASSERT_TRUE(LongestCallInFlight(whileClosing));
  EXPECT_EQ(whileClosing.path, closed);  // the older call: the close

  slow.releaseClose = true;
  closer.join();
  CallInFlight afterClose;
  ASSERT_TRUE(LongestCallInFlight(afterClose));
  EXPECT_EQ(afterClose.path, opened);  // the read, still named
  slow.releaseRead = true;
  slow.other.join();
}

}  // namespace
}  // namespace vt::platform
