// Inside the platform layer: how each file-system call is noted while it
// runs (platform.h, "Calls in flight", is the outside's view).
//
//   int File::Read(...) {
//     const WatchedCall watched(handle_);   // noted until it goes out of scope
//     return CurrentFileSystem().Read(...);
//   }
#pragma once

#include <string>

#include "platform/platform.h"

namespace vt::platform {

// Notes one call of this thread from its construction to its destruction; a
// call made inside another of the same thread counts as part of it. While
// another thread holds the calls (HoldOtherThreadsCalls), a call of this
// thread waits forever when it starts and when it comes back.
class WatchedCall {
 public:
  // `path` must outlive the call (the watchdog reads it while the call
  // runs); a temporary is kept by the call itself.
  explicit WatchedCall(const std::string& path);
  explicit WatchedCall(std::string&& path);
  // A call naming the entry `name` of `dir`, joined only when asked for;
  // both must outlive the call.
  WatchedCall(const Directory& dir, const std::string& name);
  explicit WatchedCall(NativeHandle handle);  // a call on an open file
  // The call that closes `closing.handle`: the file's name is given up as it
  // starts and kept by the call, since the system frees the handle before
  // the close is done (a file system's flush comes after) and another
  // thread's open may then be given it and note its own name there.
  struct Closing {
    NativeHandle handle;
  };
  explicit WatchedCall(Closing closing);
  ~WatchedCall();
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
};

// The path an open file was opened under, for naming a call on it.
void NoteOpened(NativeHandle handle, const std::string& path);
void NoteOpened(NativeHandle handle, const Directory& dir, const std::string& name);
void NoteClosed(NativeHandle handle);

}  // namespace vt::platform
