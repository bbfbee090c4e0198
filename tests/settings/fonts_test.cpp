/*
 * Checks how the app finds, describes, serves and names fonts, against the real file system and a
 * set of fixture fonts. Asset requests go through FakeWebView, which stores answers and queues
 * blocking jobs, so a test can tell an answer given at once from one that needs the disk. Tests of
 * added fonts point KESTRUNE_CONFIG_DIR at a temporary directory before calling the font code,
 * because its "fonts" folder is where both requests and scan() look. The remaining tests call the
 * name check, the face reader, the family lists and the CSS quoting directly.
 */
#include "settings/fonts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>

#include "base/file_write.hpp"

#include "support/temp_dir.hpp"

namespace kestrune::settings::fonts {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// KESTRUNE_TEST_DATA must be set before the tests run: getenv gives null otherwise, and a path
// cannot be built from null.
std::filesystem::path fixtures() {
  return std::filesystem::path(std::getenv("KESTRUNE_TEST_DATA")) / "fonts";
}

// Answers captured from the responder, and blocking jobs held until run.
struct FakeWebView {
  std::vector<base::scheme::Response> answers;
  std::deque<std::move_only_function<void()>> jobs;

  // The answer arrives either during this call or later in run_jobs(). Both callbacks capture
  // this, so the view must outlive its queued jobs. The request is a local that is gone when a job
  // runs, so a job has to own whatever it needs from it.
  void request(const std::string& path) {
    base::scheme::Request request{.method = "GET", .uri = "kestrune://app" + path, .headers = {}, .body = {}};
    handle_asset(request, base::scheme::Responder([this](base::scheme::Response r) {
                   answers.push_back(std::move(r));
                 }),
                 [this](std::move_only_function<void()> job) { jobs.push_back(std::move(job)); });
  }
  // Runs jobs in the order they were queued, so answers line up with requests. Each job is moved
  // out and popped before it runs, which lets a job queue another one without disturbing the loop.
  void run_jobs() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }
  // Expects a single header. A header with another name gives "", which then fails the caller's
  // comparison.
  [[nodiscard]] std::string content_type(std::size_t i) const {
    EXPECT_EQ(answers.at(i).headers.size(), 1u);
    return answers.at(i).headers.at(0).first == "Content-Type" ? answers.at(i).headers.at(0).second : "";
  }
};

TEST(FontAssets, BuiltinFontsAreServedFromMemoryAtOnce) {
  FakeWebView view;
  for (const BuiltinFont& font : BUILTIN)
    view.request("/kestrune-fonts/builtin/" + std::string(font.file_name));
  view.request("/kestrune-fonts/builtin/geist-variable.woff2");  // names are case-sensitive
  view.request("/kestrune-fonts/builtin/Missing.woff2");
  // No queued job means that known and unknown built-in names alike were answered inside
  // request().
  EXPECT_TRUE(view.jobs.empty());
  // Fatal on a mismatch, because the loops below index answers by position: first one per BUILTIN
  // entry, then the two unknown names.
  ASSERT_EQ(view.answers.size(), std::size(BUILTIN) + 2);
  for (std::size_t i = 0; i < std::size(BUILTIN); ++i) {
    EXPECT_EQ(view.answers[i].status, 200) << BUILTIN[i].file_name;
    EXPECT_EQ(view.content_type(i), "font/woff2");
    // "wOF2" is the signature that opens a WOFF2 file, so this catches a body that is not the font
    // itself.
    EXPECT_EQ(view.answers[i].body.substr(0, 4), "wOF2") << BUILTIN[i].file_name;
    EXPECT_EQ(view.answers[i].body.size(), builtin_bytes(BUILTIN[i].file_name)->size());
  }
  for (std::size_t i = std::size(BUILTIN); i < view.answers.size(); ++i) {
    EXPECT_EQ(view.answers[i].status, 404);
    EXPECT_EQ(view.content_type(i), "text/plain");
    EXPECT_TRUE(view.answers[i].body.empty());
  }
}

TEST(FontAssets, AddedFontsAreReadOffTheCallingThread) {
  TempDir config;
  ScopedEnv env("KESTRUNE_CONFIG_DIR", config.path().string());
  std::filesystem::create_directories(config / "fonts");
  { std::ofstream(config / "fonts/Mine.OTF") << "otf bytes"; }
  { std::ofstream(config / "fonts/other.ttf") << "ttf bytes"; }

  FakeWebView view;
  view.request("/kestrune-fonts/Mine.OTF");
  view.request("/kestrune-fonts/other.ttf");
  view.request("/kestrune-fonts/absent.ttf");
  view.request("/kestrune-fonts/absent.OTF");
  EXPECT_TRUE(view.answers.empty()) << "nothing is read before the blocking job runs";
  // The two absent files queue jobs as well: whether a well-formed name exists is not known until
  // the disk is read.
  ASSERT_EQ(view.jobs.size(), 4u);
  view.run_jobs();

  struct Expected {
    std::uint16_t status;
    const char* type;
    const char* body;
  };
  // The type follows the extension whatever its case, so "Mine.OTF" is font/otf. A missing font
  // answers with text/plain, not with the type its name suggests.
  const Expected expected[] = {{200, "font/otf", "otf bytes"},
                               {200, "font/ttf", "ttf bytes"},
                               {404, "text/plain", ""},
                               {404, "text/plain", ""}};
  ASSERT_EQ(view.answers.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(view.answers[i].status, expected[i].status) << i;
    EXPECT_EQ(view.content_type(i), expected[i].type) << i;
    EXPECT_EQ(view.answers[i].body, expected[i].body) << i;
  }
}

TEST(FontAssets, UnsafeNamesAnswer404WithoutTouchingTheDisk) {
  FakeWebView view;
  // Escapes fail either way: "%" is not accepted in a name, and decoding would yield a slash or a
  // space, which are refused too. A .woff2 name is valid under builtin/ but not for an added font.
  for (const char* path : {"/kestrune-fonts/..%2Fprefs.ttf", "/kestrune-fonts/a%20b.ttf",
                           "/kestrune-fonts/..", "/kestrune-fonts/.hidden.ttf", "/kestrune-fonts/font.woff2",
                           "/kestrune-fonts/", "/kestrune-fonts/f\xc3\xa9.ttf"}) {
    view.request(path);
  }
  EXPECT_TRUE(view.jobs.empty());
  for (const auto& answer : view.answers) EXPECT_EQ(answer.status, 404);
}

TEST(FontFileNames, AcceptOnlyPlainTtfAndOtfNames) {
  for (const char* ok : {"My.Font.v2.TTF", "a-b_c123.otf", "x.Otf"}) EXPECT_TRUE(valid_file_name(ok)) << ok;
  // The last extension decides, so "font.ttf.exe" fails while "My.Font.v2.TTF" above passes. A
  // leading dot is refused even when the rest is just an extension, as in ".ttf".
  for (const char* bad : {"", ".font.ttf", "font.woff2", "font.", "font", "my font.ttf", "..", "a/b.ttf",
                          "caf\xc3\xa9.ttf", "font.ttf.exe", "%2e.ttf", ".ttf"})
    EXPECT_FALSE(valid_file_name(bad)) << bad;
}

TEST(DescribeFont, ReadsTheFirstFaceOrNothing) {
  struct Case {
    const char* file;
    std::optional<FaceInfo> face;
  };
  const Case cases[] = {
      {"FixtureSans-Regular.ttf", FaceInfo{"Fixture Sans", 400, false}},
      {"FixtureSans-Bold.ttf", FaceInfo{"Fixture Sans", 700, false}},
      {"alpha-Italic.otf", FaceInfo{"alpha Serif", 400, true}},
      {"Padded-Oblique.ttf", FaceInfo{"Padded Mono", 500, true}},  // trimmed; oblique counts as italic
      {"Nihon.ttf", FaceInfo{"\u65e5\u672c Sans", 300, false}},    // names beyond Latin-1 survive
      {"Blank.ttf", std::nullopt},
      {"Broken.ttf", std::nullopt},
      {"no-such-file.ttf", std::nullopt},
  };
  // A blank name, a damaged file and a missing file all give nullopt; the caller cannot tell them
  // apart.
  for (const Case& c : cases) EXPECT_EQ(describe(fixtures() / c.file), c.face) << c.file;
}

TEST(ScanFonts, ListsUsableFacesByFamilyThenWeight) {
  TempDir config;
  ScopedEnv env("KESTRUNE_CONFIG_DIR", config.path().string());
  EXPECT_TRUE(scan().empty()) << "a missing folder is an empty list";

  std::filesystem::create_directories(config / "fonts/sub.ttf");  // a directory with a font's name
  for (const char* file :
       {"FixtureSans-Bold.ttf", "FixtureSans-Regular.ttf", "alpha-Italic.otf", "Blank.ttf", "Broken.ttf"})
    std::filesystem::copy_file(fixtures() / file, config / "fonts" / file);
  std::filesystem::copy_file(fixtures() / "Padded-Oblique.ttf", config / "fonts/padded.woff2");  // bad name

  // Families compare without regard to case: by plain bytes "Fixture Sans" would come before
  // "alpha Serif", since "F" is 0x46 and "a" is 0x61. Within a family 400 precedes 700, although
  // the bold file was copied first.
  const std::vector<FontFile> expected = {
      {"alpha-Italic.otf", "alpha Serif", 400, true},
      {"FixtureSans-Regular.ttf", "Fixture Sans", 400, false},
      {"FixtureSans-Bold.ttf", "Fixture Sans", 700, false},
  };
  EXPECT_EQ(scan(), expected);
}

// A FIFO named like a font neither stalls the scan nor an asset request.
TEST(ScanFonts, SkipsWhatIsNoRegularFileWithoutWaiting) {
  TempDir config;
  ScopedEnv env("KESTRUNE_CONFIG_DIR", config.path().string());
  std::filesystem::create_directories(config / "fonts");
  const auto fifo = config / "fonts/Waiting.ttf";
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::copy_file(fixtures() / "FixtureSans-Bold.ttf", config / "fonts/FixtureSans-Bold.ttf");
  // Runs on its own thread so that a blocked open shows up as a timeout instead of hanging the
  // whole test program.
  auto scanning = std::async(std::launch::async, [] {
    FakeWebView view;
    view.request("/kestrune-fonts/Waiting.ttf");
    view.run_jobs();
    return std::pair(scan(), view.answers.at(0).status);
  });
  if (scanning.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the FIFO blocked the font reader";
    // Opening the write end releases a reader stuck in open; without that, get() below would wait
    // forever. With O_NONBLOCK the open fails at once when there is no reader.
    for (int i = 0; i < 2; ++i) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  const auto [found, status] = scanning.get();
  EXPECT_EQ(found, (std::vector<FontFile>{{"FixtureSans-Bold.ttf", "Fixture Sans", 700, false}}));
  EXPECT_EQ(status, 404);
}

// A copy of a fixture whose family "Fixture Sans" is renamed in its name
// table (UTF-16, same length, so the table stays valid).
void copy_renamed(const char* fixture, std::string_view family, const std::filesystem::path& to) {
  // Big-endian UTF-16, as the name table stores it: each ASCII character becomes a zero byte and
  // itself, so "Fixture" is 14 bytes.
  auto utf16 = [](std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += {'\0', c};
    return out;
  };
  std::string bytes = base::files::read(fixtures() / fixture).value();
  const std::string from = utf16("Fixture"), replacement = utf16(family);
  // The search resumes at the place just replaced, so family must differ from "Fixture" or the
  // loop would find the same spot again.
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
    bytes.replace(at, from.size(), replacement);
  ASSERT_TRUE(base::files::replace(to, bytes, base::files::Access::ordinary));
}

TEST(ScanFonts, SortingDoesNotDependOnTheUserLocale) {
  TempDir config;
  ScopedEnv env("KESTRUNE_CONFIG_DIR", config.path().string());
  copy_renamed("FixtureSans-Regular.ttf", "Jixture", config / "fonts/j.ttf");
  copy_renamed("FixtureSans-Bold.ttf", "Iixture", config / "fonts/i.ttf");

  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);  // "I" lower-cases to a dotless i there
  const std::vector<FontFile> listed = scan();
  // The default locale belongs to the whole process, so it is put back before any assertion can
  // leave the test early.
  icu::Locale::setDefault(before, status);

  ASSERT_EQ(listed.size(), 2u);
  // Lower-cased by Turkish rules, "I" becomes U+0131, which lies after "j" in code point order and
  // would put Jixture first.
  EXPECT_EQ(listed[0].family, "Iixture Sans");
  EXPECT_EQ(listed[1].family, "Jixture Sans");
}

TEST(SystemFamilies, AreSortedUniqueAndWithoutHiddenNames) {
  const std::filesystem::path dirs[] = {fixtures()};
  // Plain byte order, unlike scan(): capitals come before "alpha Serif", and the Japanese name,
  // whose first byte is 0xe6, comes last. The regular and bold fixtures share one entry.
  const std::vector<std::string> expected = {"Fixture Sans", "Padded Mono", "alpha Serif",
                                             "\u65e5\u672c Sans"};
  // Blank.ttf gets a family from its file name in fontconfig; the rest are the fixtures' own names.
  std::vector<std::string> families = families_in(dirs);
  std::erase(families, "Blank");
  EXPECT_EQ(families, expected);

  const auto& system = system_families();
  EXPECT_EQ(&system, &system_families()) << "computed once";
  EXPECT_TRUE(std::is_sorted(system.begin(), system.end()));
  // Looking at neighbours is enough to find duplicates because the list was just checked to be
  // sorted.
  EXPECT_EQ(std::adjacent_find(system.begin(), system.end()), system.end());
  // Needs DejaVu Sans installed on the machine that runs the tests.
  EXPECT_NE(std::find(system.begin(), system.end(), "DejaVu Sans"), system.end());
}

TEST(CssString, DropsWhatCouldBreakOutOfTheRule) {
  struct Case {
    const char* family;
    const char* css;
  };
  // Characters are removed, not escaped or replaced by spaces. In the second case the quote,
  // semicolon and braces go but the spaces around them stay, hence the double spaces. U+0085 and
  // U+00A0 share the lead byte 0xc2, so the filter has to judge whole code points rather than
  // bytes.
  const Case cases[] = {
      {"Fira Sans", "\"Fira Sans\""},
      {"Evil\"; } body { color: red", "\"Evil  body  color: red\""},
      {"a<b>c\\d{e}", "\"abcde\""},
      {"tab\there\x7f", "\"tabhere\""},
      {"ctl\xc2\x85 \xc2\xa0nbsp", "\"ctl \xc2\xa0nbsp\""},  // U+0085 dropped, U+00A0 kept
      {"", "\"\""},
      {"Noto Sans \xe6\x97\xa5\xe6\x9c\xac", "\"Noto Sans \xe6\x97\xa5\xe6\x9c\xac\""},
  };
  for (const Case& c : cases) EXPECT_EQ(css_string(c.family), c.css) << c.family;
}

}  // namespace
}  // namespace kestrune::settings::fonts
