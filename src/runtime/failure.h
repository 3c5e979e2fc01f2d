// Failure handling (legacy StkDump, and Basic's MyExceptHandler): the fatal
// stop RunError250, the handler of last resort and the call-chain dumps.
//
// Failures are C++ exceptions derived from TFailure. Constructing one captures
// the call chain (CaptureFailure) so that the report shows where it was raised.
// RunError250 logs "Error: <text>" and a dump of the current stack, prints
// "Runtime error 250 at XXXXXXXX", runs the module shutdown and ends the
// process with exit code 250. A failure that nothing handles reaches
// MyExceptHandler, which reports it twice and ends in RunError250.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

// Subclass constructors forward to TFailure's from an always-inlined body, so
// that the raise point TFailure records is the code that made the object and
// not a constructor of the subclass.
#if defined(__GNUC__)
#define VT_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define VT_ALWAYS_INLINE __forceinline
#else
#define VT_ALWAYS_INLINE inline
#endif

namespace vt {

// The root failure class. ClassName() names the kind ("Exception",
// "EInOutError", "ERangeError", ...).
class TFailure : public std::runtime_error {
 public:
  explicit TFailure(const std::string& message);
  virtual const char* ClassName() const { return "Exception"; }
  // Address of the raise point (where the failure object was made).
  uintptr_t Address() const { return address_; }

 protected:
  TFailure(const std::string& message, uintptr_t address);

 private:
  uintptr_t address_;
};

// An input/output failure (a read of a file failed).
class EInOutError : public TFailure {
 public:
  VT_ALWAYS_INLINE explicit EInOutError(const std::string& message) : TFailure(message) {}
  const char* ClassName() const override { return "EInOutError"; }
};

// A value did not fit its type.
class ERangeError : public TFailure {
 public:
  VT_ALWAYS_INLINE explicit ERangeError(const std::string& message) : TFailure(message) {}
  const char* ClassName() const override { return "ERangeError"; }
};

// Offsets of an address from the start of the program's code (the entries of
// a dump) and from the start of its image (the run-error line and the
// "Exception Error at" line); 0 for an address below that start.
uint32_t CodeOffset(uintptr_t address);
uint32_t ImageOffset(uintptr_t address);

struct TDumpEntry {
  uint32_t offset = 0;  // address minus the start of the program's code
  uint8_t inCode = 0;   // 1 when the address lies inside the program's code
};

struct TDumpInfo {
  std::string className;
  std::string message;
  std::vector<TDumpEntry> entries;
};

[[noreturn]] void RunError250(const std::string& text);
void RunError250assert(bool condition, const std::string& text);

// Reports a failure that nothing handled; never returns. `failure` may be
// null; `className` and `message` serve failures that are not TFailure, whose
// raise point is unknown (`address` 0): their chain is taken in the handler,
// which runs before the stack is unwound (up to a noexcept boundary, if any).
[[noreturn]] void MyExceptHandler(const TFailure* failure, uintptr_t address);
[[noreturn]] void MyExceptHandlerForeign(const char* className, const char* message,
                                         uintptr_t address);

// The handler of last resort that MyInic installs with std::set_terminate:
// routes the exception in flight to MyExceptHandler (TFailure) or
// MyExceptHandlerForeign (anything else).
[[noreturn]] void LastResortHandler();
// Routes `failure` the same way; for the main line's own catch.
[[noreturn]] void ReportUnhandled(std::exception_ptr failure);
// Readable class name of a standard exception ("std::bad_alloc", ...).
std::string ForeignClassName(const std::exception& failure);

// Records the call chain of a failure being raised into the last-failure slot,
// with `address` (unless 0) as its fourth entry when the chain does not hold it.
void CaptureFailure(const std::string& className, const std::string& message, uintptr_t address);
const TDumpInfo& LastFailure();
// Dumps the current call chain under the title "VODO: <title>".
void DumpCurrentStack(const std::string& title);
// Writes a dump to the run log: "<class>: <message>", the entries eight to a
// line (or "<pilha vazia>"), then "--------".
void PrintDump(const TDumpInfo& info);

// Start-up and shutdown of the stack-dump module (code bounds, last failure).
void StkDumpStart();
void StkDumpStop();

// Processor faults (segmentation fault, bus error, illegal instruction,
// arithmetic fault) end the run with exit code 250, the log line
// "Exception Error at <address> <offset>  <fault> <description> at <address
// named>" and the console line "Runtime error 250 at <offset>". A fault
// leaves the process in a state where only async-signal-safe calls are
// sound, so the report is these two lines alone: no stack dump and no module
// shutdown. InstallFaultReport fixes the run log's path and the local-time
// offset of the stamp; RemoveFaultReport puts the OS's default back.
void InstallFaultReport();
void RemoveFaultReport();

}  // namespace vt
