// Names between the program's UTF-8 and the UTF-16 of the Windows API.
//
// Inside the program a name is UTF-8, on every OS. Windows names are UTF-16
// and need not be valid: a surrogate without its partner is allowed. Such a
// surrogate is kept in its three-byte form (the generalised UTF-8 known as
// WTF-8), so every name the OS gives converts back to the same UTF-16 and two
// different names never become one text. Any OS compiles these; only
// platform_win32.cc uses them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt::platform {

// UTF-16 to UTF-8. Never fails: a lone surrogate becomes its three-byte form.
std::string Utf8FromUtf16(std::u16string_view wide);

// UTF-8 (lone surrogates allowed, as above) to UTF-16. False when `text` is
// not such UTF-8: a byte that starts no sequence, a cut sequence, an overlong
// form or a value above U+10FFFF; `wide` is then left empty. Two surrogates
// that form a pair join, whether written as one four-byte form or two
// three-byte ones.
bool Utf16FromUtf8(std::string_view text, std::u16string& wide);

// The length in bytes of the one code point (a lone surrogate included) that
// starts at `at`, or 0 when no such sequence starts there.
size_t CodePointLength(std::string_view text, size_t at);

// The same into a caller's buffer, for the fault handler that may not
// allocate: answers the number of units written (a terminating zero follows
// them), or kNotConvertible when `text` is not convertible or does not fit
// (with its zero, in `capacity` units).
inline constexpr size_t kNotConvertible = size_t(-1);
size_t Utf16FromUtf8(std::string_view text, char16_t* out, size_t capacity);

}  // namespace vt::platform
