// Stopwatch (TStopwatch, of the legacy Momento module): elapsed wall-clock
// seconds from the platform's 32-bit millisecond tick counter, correct across
// the counter's wrap-around. The tick source can be replaced for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace vt {

class TStopwatch {
 public:
  using TickSource = std::function<uint32_t()>;
  TStopwatch();
  explicit TStopwatch(TickSource ticks);
  void Start();
  // Start as of `tick`, a reading of the tick source taken a moment ago.
  void StartAt(uint32_t tick);
  double ElapsedSeconds();

 private:
  uint32_t Now() const;

  TickSource ticks_;  // empty: platform::TickCount
  double accumulated_ = 0;
  uint32_t lastTick_ = 0;
};

}  // namespace vt
