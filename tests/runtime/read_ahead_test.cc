#include "runtime/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace vt {
namespace {

TEST(OrderedReadAhead, HandsOutEveryResultInOrderAndNeverRunsPastTheWindow) {
  constexpr size_t kCount = 2000;
  constexpr size_t kWindow = 16;
  for (int threads : {1, 4, 32}) {
    SCOPED_TRACE(threads);
    auto consumed = std::make_shared<std::atomic<size_t>>(0);
    auto beyondWindow = std::make_shared<std::atomic<int>>(0);
    auto fetches = std::make_shared<std::atomic<int>>(0);
    OrderedReadAhead<std::string> ahead(kCount, threads, kWindow,
                                        [=](size_t index, std::string& result) {
                                          ++*fetches;
                                          if (index > consumed->load() + kWindow)
                                            ++*beyondWindow;  // the store lags Take by one
                                          if (index % 7 == 3) return false;
                                          if (index % 11 == 5)
                                            throw std::runtime_error("a failure inside the fetch");
                                          result = "item " + std::to_string(index);
                                          return true;
                                        });
    for (size_t i = 0; i < kCount; ++i) {
      std::string result;
      const bool fetched = ahead.Take(i, result);
      const bool fails = i % 7 == 3 || i % 11 == 5;
      ASSERT_EQ(fetched, !fails) << i;
      if (fetched) {
        EXPECT_EQ(result, "item " + std::to_string(i));
      }
      consumed->store(i + 1);
    }
    EXPECT_EQ(*beyondWindow, 0);
    EXPECT_EQ(*fetches, int(kCount));  // each item once
  }
}

// A consumer taking `items` at the rate `rate` gives the tuner's count of
// workers; answers the count it used for most of the last quarter of them
// (the tuner keeps trying the counts next to the one it settled on).
class TunerRun {
 public:
  explicit TunerRun(double startMicroseconds = 1e6)
      : start_(startMicroseconds), now_(startMicroseconds) {}
  int Run(int items, const std::function<double(int)>& rate) {
    std::map<int, int> used;
    for (int i = 0; i < items; ++i) {
      now_ += 1000 / rate(tuner_.count());
      if (i >= items * 3 / 4) ++used[tuner_.count()];
      tuner_.Taken(uint64_t(now_));
    }
    return std::max_element(used.begin(), used.end(),
                            [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
  }
  double Microseconds() const { return now_ - start_; }

 private:
  TWorkerCountTuner tuner_{32, 8};
  double start_;
  double now_;
};

// The tuner against model shares: each gives the items per millisecond that
// a count of workers achieves.
TEST(WorkerCountTuner, SettlesOnTheCountThatSuitsTheShare) {
  const struct {
    const char* share;
    std::function<double(int)> rate;
    int count;
  } cases[] = {
      // Requests overlap: every worker more helps.
      {"pipelining", [](int n) { return 0.1 * n; }, 32},
      // One request at a time: the fewest workers do as well as any.
      {"one at a time", [](int) { return 0.3; }, 1},
      // A connection per request beyond 8, each slowing the rest.
      {"crowded", [](int n) { return n <= 8 ? 0.1 * n : 0.8 / (1 + 0.2 * (n - 8)); }, 8},
      // Better up to 4, flat beyond.
      {"saturating", [](int n) { return 0.1 * std::min(n, 4); }, 4},
      // Fast shares: a period lasts its 10 ms, far longer than its items need.
      {"crowded, fast", [](int n) { return n <= 8 ? 2.0 * n : 16 / (1 + 0.2 * (n - 8)); }, 8},
      {"pipelining, fast", [](int n) { return 2.0 * n; }, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    TunerRun run;
    EXPECT_EQ(run.Run(20000, c.rate), c.count);
  }
}

// A share that is fast with many requests for a moment, then stalls for
// two seconds now and then, every request of every count at once (a client
// opening a connection per request, its server or network refusing them for
// a while): the tuner must keep to the count that does not stall, whichever
// count the stall is seen with, and the stalls it meets trying must cost
// little of the run.
TEST(WorkerCountTuner, KeepsAwayFromACountThatStalls) {
  TunerRun run;
  double stallEnds = 0;
  int itemsAbove16 = 0;
  auto rate = [&](int n) {
    const double now = run.Microseconds();
    if (n > 16 && ++itemsAbove16 % 200 == 0) stallEnds = now + 2e6;
    return now < stallEnds ? 0.05 : 0.1 * n;
  };
  // A run of 12,200 files, the size of a night's directory.
  const int items = 12200;
  EXPECT_EQ(run.Run(items, rate), 16);
  // The climb meets one stall; a look above later may meet one more.
  const double at16 = items * 1000 / (0.1 * 16);
  EXPECT_LT(run.Microseconds(), at16 + 2 * 2e6 + 0.1 * at16);
}

// A share that changes under a run (other clients come and go) is followed.
TEST(WorkerCountTuner, FollowsAShareThatChanges) {
  TunerRun run;
  EXPECT_EQ(run.Run(20000, [](int n) { return 0.1 * n; }), 32);
  // Slower for every count (a busier server): still the most.
  EXPECT_EQ(run.Run(20000, [](int n) { return 0.03 * n; }), 32);
  EXPECT_EQ(run.Run(40000, [](int n) { return 0.1 * std::min(n, 2); }), 2);
  EXPECT_EQ(run.Run(40000, [](int n) { return 0.1 * n; }), 32);
}

// An adaptive read-ahead lets only the tuner's count fetch at a time.
TEST(OrderedReadAhead, AdaptiveFetchesWithTheTunersCountAtATime) {
  auto inFlight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  OrderedReadAhead<int> ahead(
      200, 32, 11,
      [=](size_t index, int& result) {
        const int now = ++*inFlight;
        int seen = most->load();
        while (now > seen && !most->compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --*inFlight;
        result = int(index);
        return true;
      },
      true);
  EXPECT_EQ(ahead.ActiveWorkers(), 8);
  for (size_t i = 0; i < 4; ++i) {
    int result = -1;
    ASSERT_TRUE(ahead.Take(i, result));
    EXPECT_EQ(result, int(i));
  }
  // No period can have ended (a period needs 16 fetched items, and at most
  // the 4 taken and the window of 11 are fetched), however slow the machine:
  // still the first count, which held the 32 workers to 8 at a time.
  EXPECT_LE(*most, 8);
  ahead.Stop();
}

TEST(OrderedReadAhead, WithoutWorkersEveryItemIsLeftToTheCaller) {
  std::atomic<int> fetches{0};
  OrderedReadAhead<int> ahead(10, 0, 4, [&](size_t, int&) { return ++fetches > 0; });
  for (size_t i = 0; i < 10; ++i) {
    int result = 0;
    EXPECT_FALSE(ahead.Take(i, result));
  }
  // With no threads Take must not run the fetch itself, so the counter stays at zero.
  EXPECT_EQ(fetches, 0);
}

TEST(OrderedReadAhead, StopLeavesAWorkerStuckInACallAndItFinishesSafelyLater) {
  // A worker inside a call that does not come back (a dead share): Stop
  // gives up on it after its limit, and it later ends on state it owns.
  // Each step waits for what it needs (generously: a loaded machine starts
  // threads late), never for a fixed time.
  struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> finished{false};
  };
  auto gate = std::make_shared<Gate>();
  const auto waitFor = [](const std::atomic<bool>& flag) {
    for (int i = 0; i < 12000 && !flag; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return bool(flag);
  };
  double seconds = 0;
  {
    OrderedReadAhead<std::string> ahead(100, 2, 8, [gate](size_t index, std::string& result) {
      if (index == 0) {
        gate->entered = true;
        while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gate->finished = true;
      }
      result.assign(1000, 'x');
      return true;
    });
    ASSERT_TRUE(waitFor(gate->entered));
    const auto start = std::chrono::steady_clock::now();
    ahead.Stop();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  EXPECT_GE(seconds, kReadAheadJoinLimitMs / 1000.0 - 0.1);
  EXPECT_LT(seconds, kReadAheadJoinLimitMs / 1000.0 + 5);
  EXPECT_FALSE(gate->finished);
  gate->open = true;
  EXPECT_TRUE(waitFor(gate->finished));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets it return
}

TEST(OrderedReadAhead, StopAllReadAheadStopsRunningWorkersAndTakeThenAnswersFalse) {
  auto fetched = std::make_shared<std::atomic<int>>(0);
  OrderedReadAhead<int> ahead(1000, 4, 8, [fetched](size_t index, int& result) {
    ++*fetched;
    result = int(index);
    return true;
  });
  int result = -1;
  ASSERT_TRUE(ahead.Take(0, result));
  EXPECT_EQ(result, 0);
  StopAllReadAhead();
  const int after = *fetched;
  EXPECT_LE(after, 1 + 8);  // no more than a window past the item taken
  // Items fetched before the stop are still handed out; the rest are not.
  size_t i = 1;
  while (i < 1000 && ahead.Take(i, result)) ++i;
  // Counting item 0, i is now the number of items handed out, which cannot exceed the number
  // fetched.
  EXPECT_LE(i, size_t(after));
  for (; i < 1000; ++i) EXPECT_FALSE(ahead.Take(i, result));
  // Asking for the remaining items must not have started another fetch.
  EXPECT_EQ(*fetched, after);
}

// The watchdog stops every read-ahead from its own thread while the run's
// thread goes on making, using and destroying crews (a merge makes one per
// merged file): neither may meet a crew half made or already gone, and no
// worker is joined twice.
TEST(OrderedReadAhead, StopAllReadAheadFromAnotherThreadMeetsCrewsComingAndGoing) {
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done) {
      StopAllReadAhead();
      std::this_thread::yield();
    }
  });
  size_t handedOut = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    OrderedReadAhead<int> ahead(8, 3, 4, [](size_t index, int& result) {
      result = int(index);
      return true;
    });
    for (size_t i = 0; i < 8; ++i) {
      int result = -1;
      // A stop between two items leaves the rest to the caller.
      if (ahead.Take(i, result)) {
        EXPECT_EQ(result, int(i));
        ++handedOut;
      }
    }
  }
  done = true;
  stopper.join();
  EXPECT_GT(handedOut, 0u);
}

}  // namespace
}  // namespace vt
