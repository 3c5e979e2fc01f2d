// The Dos module over the platform interface.
#include "runtime/dos.h"

#include <chrono>
#include <cstdlib>

namespace vt {

// The Dos module's status, read by its callers right after each search or
// file-time call, as errno is; a global because that is the module's
// interface. The run makes these calls on one thread.
uint16_t searchStatus = 0;

namespace {

// Drops the sign, so callers always compare against a positive code.
void SetStatus(int code) { searchStatus = uint16_t(std::abs(code)); }

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Attributes of a listed entry, as a DOS search would report them: the
// native attributes share the DOS bit values.
uint8_t AttributesOf(uint32_t attributes) { return uint8_t(attributes & faAnyFile); }

// How a pattern is matched: every name ("*.*", with or without a dot), the
// end of the name ("*" and a text without wildcards, "*.BGL", the listing's
// own), or the search.
enum TPatternForm : uint8_t { kSearchForm, kEveryName, kPlainTail };

TPatternForm FormOf(const std::string& pattern) {
  if (pattern.empty() || pattern[0] != '*') return kSearchForm;
  if (pattern == "*.*") return kEveryName;
  return pattern.find_first_of("*?", 1) == std::string::npos ? kPlainTail : kSearchForm;
}

// For kPlainTail: the name ends with the pattern after its '*', in any case.
bool EndsWithTail(const std::string& pattern, const std::string& name) {
  const size_t tail = pattern.size() - 1;
  if (name.size() < tail) return false;
  const char* const end = name.data() + name.size() - tail;
  for (size_t i = 0; i < tail; ++i) {
    // Mostly the same byte; else the same letter in the other case.
    const char p = pattern[1 + i];
    const char n = end[i];
    if (p != n && LowerAscii(p) != LowerAscii(n)) return false;
  }
  return true;
}

bool MatchesAs(TPatternForm form, const std::string& pattern, const std::string& name);

// Reads entries until one matches the pattern and the mask.
void FindMatch(TSearchRec& rec) {
  constexpr uint8_t kSpecial = faHidden | faSysFile | faVolumeID | faDirectory;
  // Listed straight into the record's name: the last name's buffer serves
  // the next one.
  uint32_t attributes = 0;
  while (rec.reader != nullptr && rec.reader->Next(rec.name, attributes)) {
    uint8_t attr = AttributesOf(attributes);
    if ((attr & kSpecial & ~rec.mask) != 0) continue;
    if (!MatchesAs(TPatternForm(rec.patternForm), rec.namePattern, rec.name)) continue;
    rec.attr = attr;
    SetStatus(0);
    return;
  }
  rec.name.clear();
  rec.attr = 0;
  if (rec.reader != nullptr) rec.listingError = rec.reader->Error();
  SetStatus(platform::kErrFileNotFound);
}

// Seconds since the Unix epoch of the fields read as a UTC time.
int64_t FieldsAsUtcSeconds(const platform::LocalTime& t) {
  using namespace std::chrono;
  const sys_days date = year(t.year) / month(unsigned(t.month)) / day(unsigned(t.day));
  return int64_t(date.time_since_epoch().count()) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

// The fields of a UTC time given in seconds since the Unix epoch.
platform::LocalTime UtcSecondsAsFields(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // floor, not truncation, keeps the time of day non-negative before 1970: -1 gives the day before
  // the epoch and 86399, which is 23:59:59.
  const sys_days dayStart = floor<days>(at);
  const year_month_day date(dayStart);
  const int64_t ofDay = (at - dayStart).count();
  platform::LocalTime t;
  t.year = int(date.year());
  t.month = int(unsigned(date.month()));
  t.day = int(unsigned(date.day()));
  t.hour = int(ofDay / 3600);
  t.minute = int(ofDay / 60 % 60);
  t.second = int(ofDay % 60);
  t.weekday = int(weekday(dayStart).c_encoding());
  return t;
}

}  // namespace

int64_t LocalUtcOffset() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Local clock fields misread as UTC are off by exactly the zone's offset: two hours ahead of UTC
  // gives 7200, zones behind it give a negative value.
  return FieldsAsUtcSeconds(platform::UnixToLocal(now)) - now;
}

bool IsDirectoryDelimiter(char c) {
  if (c == platform::kSeparator) return true;
  // Where '\' separates, '/' and the drive colon end a directory too; on POSIX
  // both are ordinary name characters.
  return platform::kSeparator == '\\' && (c == '/' || c == ':');
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  return MatchesAs(FormOf(pattern), pattern, name);
}

namespace {

bool MatchesAs(TPatternForm form, const std::string& pattern, const std::string& name) {
  if (form == kEveryName) return true;
  if (form == kPlainTail) return EndsWithTail(pattern, name);
  // Greedy match with backtracking to the last '*'.
  size_t p = 0, n = 0;
  size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

namespace {

// Starts `rec`'s search with a reader `open` starts.
template <typename OpenReader>
void StartSearch(std::string namePattern, uint8_t mask, TSearchRec& rec, const OpenReader& open) {
  DosFindClose(rec);
  rec.namePattern = std::move(namePattern);
  rec.patternForm = FormOf(rec.namePattern);
  rec.mask = mask;
  rec.listingError = 0;
  rec.reader = std::make_unique<platform::DirReader>();
  int rc = open(*rec.reader);
  if (rc != 0) {
    rec.reader.reset();
    rec.listingError = rc;
    SetStatus(rc);
    return;
  }
  FindMatch(rec);
}

}  // namespace

void DosFindFirst(const std::string& pattern, uint8_t mask, TSearchRec& rec) {
  std::string dir, name, ext;
  DosSplitPath(pattern, dir, name, ext);
  StartSearch(name + ext, mask, rec,
              [&dir](platform::DirReader& reader) { return reader.Open(dir); });
}

void DosFindFirst(const platform::Directory& directory, const std::string& namePattern,
                  uint8_t mask, TSearchRec& rec) {
  StartSearch(namePattern, mask, rec,
              [&directory](platform::DirReader& reader) { return reader.Open(directory); });
}

void DosFindNext(TSearchRec& rec) { FindMatch(rec); }

void DosFindClose(TSearchRec& rec) {
  rec.reader.reset();
  rec.listingError = 0;
  rec.name.clear();
  rec.attr = 0;
}

bool PackDosDateTime(const platform::LocalTime& t, uint32_t& packed) {
  packed = 0;
  // The year has seven bits, 0 to 127 counted from 1980.
  if (t.year < 1980 || t.year > 2107) return false;
  // 2024-03-15 13:45:31 packs to date 0x586F and time 0x6DAF, together 0x586F6DAF. Halving the
  // seconds loses the odd one, so it unpacks as 13:45:30.
  uint32_t date = uint32_t(t.year - 1980) << 9 | uint32_t(t.month) << 5 | uint32_t(t.day);
  uint32_t time = uint32_t(t.hour) << 11 | uint32_t(t.minute) << 5 | uint32_t(t.second / 2);
  packed = date << 16 | time;
  return true;
}

// `t` receives the raw fields even when the answer is false, so use it only after true.
bool UnpackDosDateTime(uint32_t packed, platform::LocalTime& t) {
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  t = platform::LocalTime();
  t.year = int(date >> 9) + 1980;
  t.month = int(date >> 5 & 0x0F);
  t.day = int(date & 0x1F);
  t.hour = int(time >> 11);
  t.minute = int(time >> 5 & 0x3F);
  t.second = int(time & 0x1F) * 2;
  // February allows 29 here; the leap-year test below refuses it in other years.
  static const int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDaysIn[t.month - 1]) return false;
  bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
  if (t.month == 2 && t.day == 29 && !leap) return false;
  // The bit fields can hold more than a clock shows: a stored second of 30 or 31 becomes 60 or 62
  // and is refused.
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

// A 0 result cannot be mistaken for a real time, since a valid packed value has month and day of
// at least 1.
uint32_t DosGetFileTime(platform::File& file) {
  int64_t unixSeconds = 0;
  int rc = file.GetLastWriteTime(unixSeconds);
  if (rc != 0) {
    SetStatus(rc);
    return 0;
  }
  uint32_t packed = 0;
  // Shift to local time first, then split into fields, so the date rolls over with the offset. A
  // local year before 1980 fails here with kErrInvalidFileTime.
  if (!PackDosDateTime(UtcSecondsAsFields(unixSeconds + LocalUtcOffset()), packed)) {
    SetStatus(kErrInvalidFileTime);
    return 0;
  }
  SetStatus(0);
  return packed;
}

uint32_t DosGetFileTime(const std::string& path) {
  platform::File file;
  int rc = platform::OpenFile(path, platform::Access::kRead, platform::Share::kShareAll,
                              platform::Disposition::kOpenExisting, file);
  if (rc != 0) {
    SetStatus(rc);
    return 0;
  }
  return DosGetFileTime(file);
}

void DosSetFileTime(platform::File& file, uint32_t packed) {
  platform::LocalTime local;
  // Refuses 0 as well (month 0), so the result of a failed DosGetFileTime never reaches the file.
  if (!UnpackDosDateTime(packed, local)) {
    SetStatus(kErrInvalidFileTime);
    return;
  }
  // Exact inverse of the conversion in DosGetFileTime: the same current offset is subtracted, not
  // the one in force at the file's date.
  SetStatus(file.SetLastWriteTime(FieldsAsUtcSeconds(local) - LocalUtcOffset()));
}

void DosSetFileTime(const std::string& path, uint32_t packed) {
  platform::File file;
  int rc = platform::OpenFile(path, platform::Access::kWrite, platform::Share::kShareAll,
                              platform::Disposition::kOpenExisting, file);
  if (rc != 0) {
    SetStatus(rc);
    return;
  }
  DosSetFileTime(file, packed);
}

void DosSplitPath(const std::string& path, std::string& dir, std::string& name, std::string& ext) {
  size_t cut = path.size();
  while (cut > 0 && !IsDirectoryDelimiter(path[cut - 1])) --cut;
  dir = path.substr(0, cut);
  std::string file = path.substr(cut);
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) {
    name = file;
    ext.clear();
  } else {
    name = file.substr(0, dot);
    ext = file.substr(dot);
  }
}

std::string DosGetEnv(const std::string& name) { return platform::GetEnv(name); }

void DosGetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  // One clock reading fills all the fields, so they agree with each other; a separate DosGetTime
  // call reads the clock again and may fall past midnight.
  platform::LocalTime now = platform::Now();
  year = uint16_t(now.year);
  month = uint16_t(now.month);
  day = uint16_t(now.day);
  dayOfWeek = uint16_t(now.weekday);
}

void DosGetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  platform::LocalTime now = platform::Now();
  hour = uint16_t(now.hour);
  minute = uint16_t(now.minute);
  second = uint16_t(now.second);
  // Truncates rather than rounds: 987 ms gives 98, so the value stays below 100.
  hundredths = uint16_t(now.millisecond / 10);
}

}  // namespace vt
