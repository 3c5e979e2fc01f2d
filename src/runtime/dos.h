// Directory searches and packed file times (legacy Dos): searches with a
// status code, file times in packed DOS form, path splitting and environment
// and clock lookups, over the platform interface.
//
// Searches match the name part of a pattern with '*' and '?', ignoring ASCII
// letter case, against the entries of the pattern's directory, in the order
// the OS lists them. An entry's attributes are the platform's (see
// platform::DirEntry): on POSIX a directory has faDirectory, a name starting
// with "." has faHidden, an entry that is neither an ordinary file nor a
// directory (device, pipe, socket, broken link) has faSysFile.
// An entry is delivered only when each of those attributes it has is in the
// search mask, so the mask faReadOnly + faArchive admits ordinary files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vt {

// File attributes under the Dos module's names: the platform's bits.
inline constexpr uint8_t faReadOnly = platform::kAttrReadOnly;
inline constexpr uint8_t faHidden = platform::kAttrHidden;
inline constexpr uint8_t faSysFile = platform::kAttrSystem;
inline constexpr uint8_t faVolumeID = platform::kAttrVolumeLabel;
inline constexpr uint8_t faDirectory = platform::kAttrDirectory;
inline constexpr uint8_t faArchive = platform::kAttrArchive;
inline constexpr uint8_t faAnyFile = platform::kAttrAll;
// The mask of the catalogue scan and the file helpers: ordinary files only.
inline constexpr uint8_t faOrdinaryFiles = faReadOnly | faArchive;  // 33

// Status of the last search or file-time operation: 0 on success, otherwise
// the OS error code (positive). DosFindFirst/DosFindNext answer
// platform::kErrFileNotFound when no (further) entry matches.
extern uint16_t searchStatus;
// Error code of a file time outside the packed format's range (1980..2107)
// or a packed value that names no valid date and time.
inline constexpr int kErrInvalidFileTime = 87;

// One directory search. The name and attributes describe the current match.
struct TSearchRec {
  std::string name;  // without directory
  uint8_t attr = 0;
  // Search state.
  std::unique_ptr<platform::DirReader> reader;
  std::string namePattern;
  uint8_t patternForm = 0;  // how namePattern is matched, found once
  uint8_t mask = 0;
  // The error that kept the search from listing the whole directory (it
  // could not be opened, or its listing failed part-way): 0 when no match
  // was missed. A search that ends with it is no proof that nothing matches.
  int listingError = 0;
};

// Starts a search; on success (searchStatus 0) `rec` holds the first match.
void DosFindFirst(const std::string& pattern, uint8_t mask, TSearchRec& rec);
// The same search of `namePattern` ("*.BGL") in a directory already open.
void DosFindFirst(const platform::Directory& directory, const std::string& namePattern,
                  uint8_t mask, TSearchRec& rec);
// Next match (searchStatus 0), or platform::kErrFileNotFound at the end.
void DosFindNext(TSearchRec& rec);
// Ends the search; `rec` may be reused.
void DosFindClose(TSearchRec& rec);
// True when `name` matches `pattern` ('*' any run, '?' any one character,
// ASCII letters regardless of case; "*.*" matches every name).
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Packed DOS date-time: date in the high 16 bits (year-1980 << 9, month << 5,
// day), time in the low 16 bits (hour << 11, minute << 5, second / 2).
// Packing answers false for years outside 1980..2107; unpacking answers false
// for fields that name no valid date and time.
bool PackDosDateTime(const platform::LocalTime& local, uint32_t& packed);
bool UnpackDosDateTime(uint32_t packed, platform::LocalTime& local);

// The offset of local time from UTC in force now, in seconds. The file-time
// operations convert with it both ways, whatever the season of the time
// converted, so a time read and set again comes back exactly (to the even
// second), also inside the repeated hour of a change back from summer time.
int64_t LocalUtcOffset();

// Last-write time of an open file in local packed form; 0 and searchStatus
// set on failure. The path forms open the file (sharing everything) for the
// duration of the call.
uint32_t DosGetFileTime(platform::File& file);
uint32_t DosGetFileTime(const std::string& path);
// Sets the last-write time (creation and access times unchanged).
void DosSetFileTime(platform::File& file, uint32_t packed);
void DosSetFileTime(const std::string& path, uint32_t packed);

// Splits a path: `dir` is everything up to and including the last separator
// (the native one; on a platform whose separator is '\' also '/' and ':'),
// `name` the file name without extension, `ext` the file name from its last
// '.' on (empty when it has none).
void DosSplitPath(const std::string& path, std::string& dir, std::string& name, std::string& ext);
// True for the characters DosSplitPath treats as ending a directory.
bool IsDirectoryDelimiter(char c);

// The environment variable's value (whole, however long); empty when unset.
std::string DosGetEnv(const std::string& name);
// Local date (dayOfWeek 0 = Sunday) and time (hundredths = milliseconds / 10).
void DosGetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void DosGetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);

}  // namespace vt
