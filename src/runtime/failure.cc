#include "runtime/failure.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <ios>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <variant>

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"

#if defined(__GNUC__)
#define VT_NOINLINE __attribute__((noinline))
#define VT_RETURN_ADDRESS() reinterpret_cast<uintptr_t>(__builtin_return_address(0))
#else
#include <intrin.h>
#define VT_NOINLINE __declspec(noinline)
#define VT_RETURN_ADDRESS() reinterpret_cast<uintptr_t>(_ReturnAddress())
#endif

namespace vt {

namespace {

constexpr int kRunErrorCode = 250;
constexpr int kMaxChainDepth = 256;
constexpr int kFailureInsertPosition = 3;
constexpr size_t kEntriesPerLine = 8;
constexpr const char* kHandlerTag = "[Basic.MyExceptHandler]";

// Process-wide by nature: the capture that every failure's construction
// fills and the handler of last resort reads (it reaches nothing else), and
// the program's code range, asked for once.
TDumpInfo lastFailure;
// The failure object whose construction filled lastFailure. A base-class
// constructor cannot see the final class, so the class name is completed
// when the handler meets the object.
const TFailure* lastFailureOwner = nullptr;
bool captureInstalled = false;
bool captureBusy = false;
bool handlerEntered = false;
std::optional<platform::CodeRange> code;

const platform::CodeRange& Code() {
  if (!code) code = platform::ProgramCode();
  return *code;
}

}  // namespace

uint32_t CodeOffset(uintptr_t address) {
  return address > Code().start ? uint32_t(address - Code().start) : 0;
}

uint32_t ImageOffset(uintptr_t address) {
  return address > Code().imageStart ? uint32_t(address - Code().imageStart) : 0;
}

namespace {

TDumpEntry EntryFor(uintptr_t address) {
  TDumpEntry entry;
  entry.offset = CodeOffset(address);
  entry.inCode = address > Code().start && address < Code().end ? 1 : 0;
  return entry;
}

// An address inside the caller, for a raise made from there.
VT_NOINLINE uintptr_t HereAddress() { return VT_RETURN_ADDRESS(); }

// Appends the chain of active calls, from the caller of this walk outwards.
// A non-zero address is put at `insertPosition` unless the chain meets it
// before that point.
VT_NOINLINE void WalkCallChain(TDumpInfo& info, int insertPosition, uintptr_t address) {
  const std::vector<uintptr_t> chain = platform::CaptureCallChain(kMaxChainDepth);
  // The platform's own frames come first; the walk starts where it returns.
  const uintptr_t self = VT_RETURN_ADDRESS();
  size_t first = 0;
  while (first < chain.size() && chain[first] != self) ++first;
  if (first == chain.size()) first = 0;

  if (info.entries.capacity() < 8) info.entries.reserve(8);
  if (address != 0 && insertPosition == 0) info.entries.push_back({CodeOffset(address), 1});
  int n = 0;
  for (size_t i = first; i < chain.size(); ++i) {
    info.entries.push_back(EntryFor(chain[i]));
    if (chain[i] == address) address = 0;  // already listed
    ++n;
    if (address != 0 && n == insertPosition) {
      info.entries.push_back({CodeOffset(address), 1});
      ++n;
    }
  }
}

std::string Joined(const std::vector<TDumpEntry>& entries, size_t from, size_t to) {
  std::string line;
  for (size_t i = from; i < to; ++i) {
    if (i > from) line += ' ';
    line += HexText(entries[i].offset, 8);
    line += entries[i].inCode == 1 ? ' ' : '?';
  }
  return line;
}

// What the fatal stop that ends the handler gives as the run's stop reason:
// the failure itself, not the handler's tag.
std::string unhandledReason;

// Steps of MyExceptHandler shared by failures of every kind. `failure` is the
// TFailure object, when it is one.
[[noreturn]] void ReportUnhandled(const TFailure* failure, const char* className,
                                  const char* message, uintptr_t address) {
  const std::string name = className != nullptr ? className : "";
  const std::string text = message != nullptr ? message : "";
  std::string s;
  if (className != nullptr) {
    s += " " + name;
    if (message != nullptr) s += " " + text;
  }
  LogLine("Exception Error at " + HexText(address, 8) + " " + HexText(ImageOffset(address), 8) +
          " " + s);
  LogLine("exception " + name + ":" + text + " " + kHandlerTag);
  // A thrown copy is another object; its message still tells it apart.
  if (failure != nullptr && (lastFailureOwner == failure || lastFailure.message == text)) {
    lastFailure.className = name;
  }
  const TDumpInfo copy = lastFailure;
  PrintDump(copy);
  if (!handlerEntered) {
    handlerEntered = true;
    // The raise repeated from here: captured like any raise, and nothing
    // handles it either, so it comes back with the address of this point.
    const uintptr_t again = HereAddress();
    lastFailureOwner = failure;
    CaptureFailure(name, text, again);
    ReportUnhandled(failure, className, message, again);
  }
  unhandledReason = "unhandled " + name + ": " + text;
  RunError250(kHandlerTag);
}

}  // namespace

// ---- Failure classes ----------------------------------------------------------

// Not inlined: the return address is the raise point (subclass constructors
// are inlined into it).
VT_NOINLINE TFailure::TFailure(const std::string& message)
    : std::runtime_error(message), address_(VT_RETURN_ADDRESS()) {
  if (captureInstalled && !captureBusy) {
    lastFailureOwner = this;
    CaptureFailure(ClassName(), message, address_);
  }
}

VT_NOINLINE TFailure::TFailure(const std::string& message, uintptr_t address)
    : std::runtime_error(message), address_(address) {
  if (captureInstalled && !captureBusy) {
    lastFailureOwner = this;
    CaptureFailure(ClassName(), message, address_);
  }
}

// ---- Capture and dumps ----------------------------------------------------------

VT_NOINLINE void CaptureFailure(const std::string& className, const std::string& message,
                                uintptr_t address) {
  if (captureBusy) return;
  captureBusy = true;
  struct BusyGuard {
    ~BusyGuard() { captureBusy = false; }
  } busyGuard;
  lastFailure.className = className;
  lastFailure.message = message;
  lastFailure.entries.clear();
  // Address 0: a raise point nobody knows (a failure that is not a TFailure).
  WalkCallChain(lastFailure, kFailureInsertPosition, address);
}

const TDumpInfo& LastFailure() { return lastFailure; }

VT_NOINLINE void DumpCurrentStack(const std::string& title) {
  TDumpInfo info;
  info.className = "VODO";
  info.message = title;
  WalkCallChain(info, 0, 0);
  PrintDump(info);
}

void PrintDump(const TDumpInfo& info) {
  LogLine(info.className + ": " + info.message);
  if (info.entries.empty()) {
    LogLine("<pilha vazia>");
  } else {
    for (size_t from = 0; from < info.entries.size(); from += kEntriesPerLine) {
      LogLine(Joined(info.entries, from, std::min(from + kEntriesPerLine, info.entries.size())));
    }
  }
  LogLine("--------");
}

void StkDumpStart() {
  lastFailure = TDumpInfo();
  lastFailureOwner = nullptr;
  code = platform::ProgramCode();
  captureInstalled = true;
}

void StkDumpStop() {
  captureInstalled = false;
  lastFailure = TDumpInfo();
  lastFailureOwner = nullptr;
}

// ---- Fatal stop ---------------------------------------------------------------

VT_NOINLINE void RunError250(const std::string& text) {
  const uintptr_t stoppingPoint = VT_RETURN_ADDRESS();
  LogLine("Error: " + text);
  DumpCurrentStack("RunError250:" + text);
  ConsoleWrite("Runtime error " + IntText(kRunErrorCode) + " at " +
               HexText(ImageOffset(stoppingPoint), 8) + "\n");
  ExitProcessWith(kRunErrorCode, unhandledReason.empty() ? text : unhandledReason);
}

void RunError250assert(bool condition, const std::string& text) {
  if (!condition) RunError250("RunError250assert: " + text);
}

// ---- Processor faults -----------------------------------------------------------

namespace {

// The run log's path as the fault report finds it: a global because the
// report runs in a signal handler, a fixed buffer because it may not
// allocate.
char faultLogPath[4096];

// Text built in a fixed buffer with async-signal-safe steps only.
class FaultText {
 public:
  void Add(const char* text) {
    while (*text != '\0') AddChar(*text++);
  }
  void AddChar(char c) {
    if (size_ < sizeof buffer_) buffer_[size_++] = c;
  }
  // Upper-case hexadecimal, at least `width` digits.
  void AddHex(uint64_t value, int width) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    for (int i = n; i < width; ++i) AddChar('0');
    while (n > 0) AddChar(digits[--n]);
  }
  // Decimal, zero-padded to `width` digits.
  void AddDecimal(int value, int width) {
    char digits[12];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u : unsigned(value);
    do {
      digits[n++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    for (int i = n; i < width; ++i) AddChar('0');
    while (n > 0) AddChar(digits[--n]);
  }
  const char* data() const { return buffer_; }
  size_t size() const { return size_; }

 private:
  char buffer_[512];
  size_t size_ = 0;
};

// The same stamp as LogStamp, from the fault-safe clock.
void AddFaultStamp(FaultText& line) {
  const platform::LocalTime now = platform::FaultLocalTime();
  line.AddDecimal(now.year, 4);
  line.AddChar('/');
  line.AddDecimal(now.month, 2);
  line.AddChar('/');
  line.AddDecimal(now.day, 2);
  line.AddChar('-');
  line.AddDecimal(now.hour, 2);
  line.AddChar(':');
  line.AddDecimal(now.minute, 2);
  line.AddChar(':');
  line.AddDecimal(now.second, 2);
  line.AddChar(' ');
  line.AddHex(platform::ProcessId(), 8);
  line.AddChar('/');
  line.AddHex(platform::ThreadId(), 8);
  line.Add("  0");  // the tag, always 0, right-aligned in two places
}

void ReportFault(const platform::FaultInfo& fault) {
  // Image offsets, as in the run-error and report lines of every other failure.
  const uint32_t offset = ImageOffset(fault.instruction);
  FaultText line;
  AddFaultStamp(line);
  line.Add(" Exception Error at ");
  line.AddHex(fault.instruction, 8);
  line.AddChar(' ');
  line.AddHex(offset, 8);
  line.Add("  ");
  line.Add(fault.name);
  line.AddChar(' ');
  line.Add(fault.description);
  line.Add(" at ");
  line.AddHex(fault.data, 8);
  line.Add("\r\n");
  if (faultLogPath[0] != '\0') platform::FaultAppend(faultLogPath, line.data(), line.size());

  FaultText console;
  console.Add("Runtime error ");
  console.AddDecimal(kRunErrorCode, 0);
  console.Add(" at ");
  console.AddHex(offset, 8);
  console.AddChar('\n');
  platform::FaultConsoleWrite(console.data(), console.size());
  platform::FaultExit(kRunErrorCode);
}

}  // namespace

void InstallFaultReport() {
  Code();  // the code bounds are known before any fault needs them
  const std::string path = RunLogPath();
  const size_t n = std::min(path.size(), sizeof faultLogPath - 1);
  path.copy(faultLogPath, n);
  faultLogPath[n] = '\0';
  platform::InstallFaultHandler(&ReportFault);
}

void RemoveFaultReport() { platform::InstallFaultHandler(nullptr); }

// ---- Handler of last resort ---------------------------------------------------------

void MyExceptHandler(const TFailure* failure, uintptr_t address) {
  if (failure == nullptr) ReportUnhandled(nullptr, nullptr, nullptr, address);
  ReportUnhandled(failure, failure->ClassName(), failure->what(), address);
}

void MyExceptHandlerForeign(const char* className, const char* message, uintptr_t address) {
  // Nothing captured the raise of a failure that is not a TFailure. The chain
  // of this point still holds the raise point's frames: the exception reaches
  // the handler before the stack is unwound.
  lastFailureOwner = nullptr;
  CaptureFailure(className != nullptr ? className : "", message != nullptr ? message : "", address);
  ReportUnhandled(nullptr, className, message, address);
}

std::string ForeignClassName(const std::exception& failure) {
  static const struct {
    const std::type_info& type;
    const char* name;
  } kKnown[] = {
      {typeid(std::bad_alloc), "std::bad_alloc"},
      {typeid(std::bad_array_new_length), "std::bad_array_new_length"},
      {typeid(std::logic_error), "std::logic_error"},
      {typeid(std::invalid_argument), "std::invalid_argument"},
      {typeid(std::domain_error), "std::domain_error"},
      {typeid(std::length_error), "std::length_error"},
      {typeid(std::out_of_range), "std::out_of_range"},
      {typeid(std::runtime_error), "std::runtime_error"},
      {typeid(std::range_error), "std::range_error"},
      {typeid(std::overflow_error), "std::overflow_error"},
      {typeid(std::underflow_error), "std::underflow_error"},
      {typeid(std::system_error), "std::system_error"},
      {typeid(std::ios_base::failure), "std::ios_base::failure"},
      {typeid(std::bad_cast), "std::bad_cast"},
      {typeid(std::bad_typeid), "std::bad_typeid"},
      {typeid(std::bad_function_call), "std::bad_function_call"},
      {typeid(std::bad_optional_access), "std::bad_optional_access"},
      {typeid(std::bad_variant_access), "std::bad_variant_access"},
      {typeid(std::bad_weak_ptr), "std::bad_weak_ptr"},
      {typeid(std::bad_exception), "std::bad_exception"},
      {typeid(std::exception), "std::exception"},
  };
  const std::type_info& type = typeid(failure);
  for (const auto& known : kKnown) {
    if (known.type == type) return known.name;
  }
  return type.name();  // the compiler's name for any other class
}

void LastResortHandler() {
  // A failure inside the handling itself ends the process without a second
  // report; a third without even the shutdown. (Process-wide by nature: the
  // handler of last resort takes no arguments.)
  static int depth = 0;
  ++depth;
  if (depth == 2) ExitProcessWith(kRunErrorCode);
  if (depth > 2) platform::ExitProcess(kRunErrorCode);

  ReportUnhandled(std::current_exception());
}

void ReportUnhandled(std::exception_ptr failure) {
  if (!failure) MyExceptHandler(nullptr, 0);
  try {
    std::rethrow_exception(failure);
  } catch (const TFailure& caught) {
    MyExceptHandler(&caught, caught.Address());
  } catch (const std::exception& caught) {
    MyExceptHandlerForeign(ForeignClassName(caught).c_str(), caught.what(), 0);
  } catch (...) {
    MyExceptHandlerForeign("UnknownException", nullptr, 0);
  }
  platform::ExitProcess(kRunErrorCode);  // not reached
}

}  // namespace vt
