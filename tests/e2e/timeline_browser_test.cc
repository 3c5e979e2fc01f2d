// End-to-end: the timeline page rendered by a real browser (headless
// Chromium). Outside CI the test is skipped when Chromium is not installed;
// in CI (environment variable CI set) a missing browser is a failure. The
// Windows build skips it: the browser there would be the host's. The
// screenshot is read with a few lines of Python (its standard library
// decodes PNG).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

const char kChromium[] = "/usr/bin/chromium";

// The text as the page writes it in HTML.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c == '<'   ? "&lt;"
           : c == '>' ? "&gt;"
           : c == '&' ? "&amp;"
           : c == '"' ? "&quot;"
                      : std::string(1, c);
  }
  return out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs headless Chromium on `page` with `mode` (--dump-dom or
// --screenshot=PATH); answers its standard output. The time limit is for a
// browser that hangs: a loaded machine was seen to take a minute for a page
// that takes seconds when idle, so it is ten minutes (twice that stays under
// the test's own timeout).
std::string Chromium(const fs::path& work, const fs::path& page, const std::string& mode) {
  const fs::path profile = work / "profile";
  fs::create_directories(profile);
  const std::string command =
      "timeout 600 " + std::string(kChromium) +
      " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --hide-scrollbars --window-size=1400,900"
      " --force-device-scale-factor=1"
      " --user-data-dir=" +
      e2e::ShellQuote(profile.string()) + " " + e2e::ShellQuote(mode) + " " +
      e2e::ShellQuote("file://" + page.string()) + " > " +
      e2e::ShellQuote((work / "dom.txt").string()) + " 2> /dev/null";
  EXPECT_EQ(platform::RunShell(command), 0) << command;
  return e2e::ReadText(work / "dom.txt");
}

// The widths of the runs of file-in-error red (#e03030) on the pixel rows of
// the screenshot, right of the column given (the label column, where the
// margin mark is).
const char kWidestRed[] = R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, chunks = 8, {}
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    chunks.setdefault(kind, b'')
    chunks[kind] += data[pos + 8:pos + 8 + n]
    pos += 12 + n
w, h, depth, color = struct.unpack('>IIBB', chunks[b'IHDR'][:10])
assert depth == 8 and color in (2, 6)
bpp = 3 if color == 2 else 4
raw, stride, rows, prev = zlib.decompress(chunks[b'IDAT']), w * bpp, [], bytearray(w * bpp)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
widths = set()
for y in range(h):
    run = 0
    for x in range(int(sys.argv[2]), w + 1):
        r, g, b = rows[y][x * bpp:x * bpp + 3] if x < w else (0, 0, 0)
        if abs(r - 0xe0) < 12 and abs(g - 0x30) < 12 and abs(b - 0x30) < 12:
            run += 1
        elif run:
            widths.add(run)
            run = 0
print(' '.join(str(n) for n in sorted(widths)))
)";

// Every planted defect is in the findings table; a file in error is visible
// however thin its span; names are escaped in text and tooltips alike; no
// tooltip holds a stray character.
TEST(TimelineBrowserEndToEnd, PageShowsEveryPlantedDefect) {
#ifdef _WIN32
  GTEST_SKIP() << "the browser is the host's Chromium, a Linux program that a Windows build "
                  "under Wine cannot start";
#endif
  if (!fs::exists(kChromium)) {
    if (std::getenv("CI") != nullptr) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  TempDir work;
  // Markup characters in the directory and in an unknown name.
  const std::string odd = "a<b&c\"d";
  const fs::path sample = work.path() / ("sample " + odd);
  // 720 files a chain: a file's span is about 1.5 pixels wide.
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--days", "60", "--per-day", "12", "--defect", "gap", "--defect",
                               "bad-eob", "--defect", "covered", "--defect", "bad-name",
                               "--manifest", "m.txt", sample.string()}),
            0);
  const std::string unknown = "x" + odd + ".BGL";
  std::ofstream(sample / unknown) << "x";
  const fs::path page = work.path() / "timeline.html";
  const RunResult r =
      e2e::RunVantreck(work.path(), {sample.string(), "-TIMELINE:" + page.string()});
  ASSERT_EQ(r.exitCode, 1);
  const std::string html = e2e::ReadText(page);

  const std::string dom = Chromium(work.path(), page, "--dump-dom");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(sample))
    files += entry.path().extension() == ".BGL";
  EXPECT_EQ(Count(dom, "<g class=\"chain\""), 2);
  // Every listed file is a bar (the legend has three more; the unknown names
  // are no bars); the covered file is in the redundant lane.
  EXPECT_EQ(Count(dom, "class=\"bar "), files - 2 + 3);
  EXPECT_EQ(Count(dom, "class=\"bar redundant\""), 1 + 1);
  EXPECT_EQ(Count(dom, "class=\"error-mark\""), 1);
  EXPECT_EQ(Count(dom, "<title>gap "), 1);

  // The findings table: a row per planted defect, and the exit code.
  for (const std::vector<std::string>& line : e2e::ReadManifest(work.path() / "m.txt")) {
    const std::string& kind = line[0];
    const std::string row = kind == "bad-eob"    ? "<tr class=\"error\"><td>file in error</td>"
                            : kind == "gap"      ? "<tr class=\"gap\"><td>open gap</td>"
                            : kind == "bad-name" ? "<tr class=\"unknown\"><td>unknown name</td>"
                                                 : "";
    if (row.empty()) continue;  // a covered file is no finding
    bool listed = false;
    for (size_t at = dom.find(row); at != std::string::npos; at = dom.find(row, at + 1)) {
      const std::string tr = dom.substr(at, dom.find("</tr>", at) - at);
      listed = listed || tr.find(">" + line[1] + "</td>") != std::string::npos;
    }
    EXPECT_TRUE(listed) << kind << " " << line[1];
  }
  EXPECT_NE(dom.find("EOB error!"), std::string::npos);
  EXPECT_NE(dom.find(
                "<tr class=\"exit\"><td>exit code</td><td title=\"\">1</td><td>errors found</td>"),
            std::string::npos);
  EXPECT_NE(dom.find("<td id=\"exit\">1 (errors found)</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td id=\"start\">"), std::string::npos);
  EXPECT_NE(dom.find("<td id=\"duration\">"), std::string::npos);

  // Markup characters stay text: in the page source escaped, in the browser's
  // document text again (an unescaped "<" would have opened an element).
  const std::string escaped = "a&lt;b&amp;c&quot;d";
  EXPECT_NE(html.find("<td title=\"" + Escaped(sample.string() + "/" + unknown) + "\">"),
            std::string::npos)
      << html.substr(html.find("<tr class=\"unknown\">"), 400);
  EXPECT_NE(html.find(">x" + escaped + ".BGL</td>"), std::string::npos);
  EXPECT_NE(html.find("<title>vantreck timeline: " + Escaped(sample.string())), std::string::npos);
  EXPECT_EQ(html.find(odd), std::string::npos) << "unescaped markup in the page";
  EXPECT_NE(dom.find(">x" + std::string("a&lt;b&amp;c\"d") + ".BGL</td>"), std::string::npos);
  EXPECT_NE(dom.find("<h1>" + work.path().string() + "/sample a&lt;b&amp;c\"d/</h1>"),
            std::string::npos);

  // Tooltips: a line break between name and span, nothing stray.
  EXPECT_EQ(Count(html, "&#xFFFD;"), 0);
  EXPECT_EQ(Count(dom, "\xEF\xBF\xBD"), 0);
  EXPECT_NE(html.find(".BGL&#10;2011/"), std::string::npos);

  // The screenshot: the file in error is a bar at least 3 pixels wide.
  const fs::path shot = work.path() / "shot.png", script = work.path() / "widest_red.py";
  std::ofstream(script) << kWidestRed;
  Chromium(work.path(), page, "--screenshot=" + shot.string());
  ASSERT_TRUE(fs::exists(shot));
  // Right of the page margin (16 px) and the label column (230 px), where
  // the row's mark is; the legend's swatch is 18 px wide.
  const fs::path out = work.path() / "widths.txt";
  ASSERT_EQ(platform::RunShell("python3 " + e2e::ShellQuote(script.string()) + " " +
                               e2e::ShellQuote(shot.string()) + " 250 > " +
                               e2e::ShellQuote(out.string())),
            0);
  std::istringstream words(e2e::ReadText(out));
  bool errorBar = false;
  for (int width = 0; words >> width;) errorBar = errorBar || (width >= 3 && width <= 8);
  EXPECT_TRUE(errorBar) << "red runs: " << e2e::ReadText(out);
}

}  // namespace
}  // namespace vt
