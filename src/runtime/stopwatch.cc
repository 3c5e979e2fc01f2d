#include "runtime/stopwatch.h"

#include <utility>

#include "platform/platform.h"

namespace vt {

// No source of its own: platform::TickCount, called directly (a stopwatch is
// made for every file read).
TStopwatch::TStopwatch() = default;

TStopwatch::TStopwatch(TickSource ticks) : ticks_(std::move(ticks)) {}

uint32_t TStopwatch::Now() const { return ticks_ ? ticks_() : platform::TickCount(); }

void TStopwatch::Start() { StartAt(Now()); }

void TStopwatch::StartAt(uint32_t tick) {
  accumulated_ = 0;
  lastTick_ = tick;
}

double TStopwatch::ElapsedSeconds() {
  constexpr uint32_t kFoldSpan = 1u << 30;  // about 12.4 days of milliseconds
  const uint32_t now = Now();
  if (now < lastTick_) {
    // The counter wrapped: bank the time up to 2^32.
    accumulated_ += (4294967296.0 - lastTick_) * 0.001;
    lastTick_ = 0;
  } else if (now - lastTick_ > kFoldSpan) {
    // Bank long spans before a further wrap could hide them.
    accumulated_ += (now - lastTick_) * 0.001;
    lastTick_ = now;
  }
  return (now - lastTick_) * 0.001 + accumulated_;
}

}  // namespace vt
