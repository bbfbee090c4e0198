// The application icon lookup over folders of the test's own: desktop
// files, a tiny icon theme and a fake "gsettings" on PATH that counts its
// runs.

#include "screenshare/app_icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/base64.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::screenshare::app_audio::platform {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::read_file;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using kestrune::testing::write_file;

// A "gsettings" that prints `output`, exits with `status` and appends a line
// to "runs" in its folder each time.
void fake_gsettings(const fs::path& bin, const std::string& output, int status = 0) {
  // The runs are counted in a file because each one is a process of its own and shares no memory
  // with the test.
  write_file(bin / "gsettings", "#!/bin/sh\necho run >> '" + (bin / "runs").string() + "'\nprintf '%s' '" +
                                    output + "'\nexit " + std::to_string(status) + "\n");
  // Without the execute permission the script could not be started through PATH.
  fs::permissions(bin / "gsettings", fs::perms::owner_all);
}

std::size_t runs(const fs::path& bin) {
  // One run adds one line, so the newlines are the count.
  const auto text = read_file(bin / "runs");
  return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// Icon themes: "hicolor" (32x32 and scalable) and "Tiny", which inherits it
// and has 32x32 and 16x16 folders.
void make_themes(const fs::path& icons) {
  // The scalable folder is listed with size 64, but its range of 8 to 512 covers the 32 that the
  // lookups ask for.
  write_file(icons / "hicolor/index.theme",
             "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps,scalable/apps\n\n"
             "[32x32/apps]\nSize=32\nType=Threshold\n\n[scalable/"
             "apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  // The third folder points out of the theme: from "icons/Tiny" it leads to "escape" beside
  // "icons". The lookup test puts a file there to see that it is not found.
  write_file(
      icons / "Tiny/index.theme",
      "[Icon Theme]\nName=Tiny\nInherits=hicolor\nDirectories=32x32/apps,16x16/apps,../../escape\n\n"
      "[32x32/apps]\nSize=32\nType=Fixed\n\n[16x16/apps]\nSize=16\nType=Fixed\n\n[../../escape]\nSize=32\n");
}

TEST(ScreenshareIconCandidates, Table) {
  // An entry's fields are its icon, its program and its lower-cased name. Candidates come in a
  // fixed order: the hint, the name lower-cased with dashes, the icon of the entry whose program
  // equals the hint, then the icon of the entry whose name contains the wanted one.
  const std::vector<DesktopEntry> entries = {
      {"player-icon", "mbplayer", "music box player"},
      {"box-icon", "musicbox", "music box"},
      {"other-box", "other", "big music box"},
      {"same-length", "x", "xmusic box"},
  };
  using V = std::vector<std::string>;
  // All four names contain "music box". The shortest wins, so "box-icon" comes before the entry
  // listed first.
  EXPECT_EQ(icon_candidates("Music Box", std::nullopt, entries), (V{"music-box", "box-icon"}));
  // Here both entry searches end at the same entry, and the repeated icon is not removed from the
  // list.
  EXPECT_EQ(icon_candidates("Music Box", "musicbox", entries),
            (V{"musicbox", "music-box", "box-icon", "box-icon"}));
  // The hint leads to "player-icon" by its program while the name leads to "box-icon", so both are
  // candidates, the hint's first.
  EXPECT_EQ(icon_candidates("Music Box", "mbplayer", entries),
            (V{"mbplayer", "music-box", "player-icon", "box-icon"}));
  // The hint compares exactly; only U+0020 becomes "-".
  EXPECT_EQ(icon_candidates("Music\tBox", "MusicBox", entries), (V{"MusicBox", "music\tbox"}));
  // On equal length the earlier entry wins.
  EXPECT_EQ(icon_candidates("usic box", std::nullopt, entries), (V{"usic-box", "box-icon"}));
  EXPECT_EQ(icon_candidates("ÉCRAN Vert", std::nullopt, {}), (V{"écran-vert"}));
  // An empty name looks nothing up in the entries.
  EXPECT_EQ(icon_candidates("", std::nullopt, entries), (V{""}));
}

TEST(ScreenshareIconFolders, FromTheEnvironment) {
  using P = std::vector<fs::path>;
  {
    ScopedEnv home("HOME", "/home/u"), data("XDG_DATA_HOME", "/data"), dirs("XDG_DATA_DIRS", std::nullopt);
    // The user's own folder comes before the shared ones, and the two defaults stand in for the
    // unset list.
    EXPECT_EQ(data_folders(), (P{"/data", "/usr/local/share", "/usr/share"}));
  }
  {
    ScopedEnv home("HOME", "/home/u"), data("XDG_DATA_HOME", ""), dirs("XDG_DATA_DIRS", "a::b:");
    // An empty XDG_DATA_HOME counts as unset, so the folder is derived from HOME. Empty parts of
    // the list are dropped: "a::b:" gives two folders, not four.
    EXPECT_EQ(data_folders(), (P{"/home/u/.local/share", "a", "b"}));
  }
  {
    ScopedEnv home("HOME", std::nullopt), data("XDG_DATA_HOME", std::nullopt), dirs("XDG_DATA_DIRS", "");
    // With neither HOME nor XDG_DATA_HOME there is no user folder at all, and an empty list means
    // the defaults just as an unset one does.
    EXPECT_EQ(data_folders(), (P{"/usr/local/share", "/usr/share"}));
    // All the "icons" folders come before the first "pixmaps", so a themed icon in a later data
    // folder goes ahead of a loose one in an earlier folder.
    EXPECT_EQ(icon_folders({"/a", "/b"}), (P{"/a/icons", "/b/icons", "/a/pixmaps", "/b/pixmaps"}));
  }
  {
    ScopedEnv home("HOME", "/home/u"), dirs("XDG_DATA_DIRS", "/x:\xff");  // not UTF-8: the default
    // One user folder and the two defaults: the list is refused as a whole, the readable "/x"
    // along with the bad part.
    EXPECT_EQ(data_folders().size(), 3u);
    EXPECT_EQ(data_folders()[1], "/usr/local/share");
    EXPECT_EQ(icon_folders({"/a"}), (P{"/home/u/.icons", "/a/icons", "/a/pixmaps"}));
  }
}

TEST(ScreenshareIconFolders, DesktopFilesDirectlyInApplications) {
  TempDir dir;
  write_file(dir / "one/applications/a.desktop", "[Desktop Entry]\nName=A\nIcon=a\n");
  write_file(dir / "one/applications/b.DESKTOP", "Icon=upper\n");
  write_file(dir / "one/applications/sub/c.desktop", "Icon=nested\n");
  write_file(dir / "one/applications/noicon.desktop", "Name=None\n");
  fs::create_directories(dir / "one/applications/folder.desktop");
  write_file(dir / "two/applications/a.desktop", "[Desktop Entry]\nName=A again\nIcon=a2\n");
  const auto entries = scan_desktop_entries({dir / "one", dir / "missing", dir / "two"});
  // What drops out is the upper-case extension, the nested file, the one without an icon, the
  // folder named like a desktop file and the missing data folder. The two files named "a.desktop"
  // both count, in the order of the folders; neither hides the other.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (DesktopEntry{"a", std::nullopt, "a"}));
  EXPECT_EQ(entries[1], (DesktopEntry{"a2", std::nullopt, "a again"}));
}

TEST(ScreenshareIconLookup, ThemeParentsPixmapsAndRefusals) {
  TempDir dir;
  const fs::path icons = dir / "icons", pixmaps = dir / "pixmaps";
  make_themes(icons);
  // Each file's content names the place it lies in, so the checks below can tell which of several
  // files with the same name was chosen.
  write_file(icons / "Tiny/32x32/apps/tiny-app.png", "tiny32");
  write_file(icons / "Tiny/16x16/apps/small-only.png", "tiny16");
  write_file(icons / "hicolor/32x32/apps/tiny-app.png", "hicolor32");
  write_file(icons / "hicolor/32x32/apps/parent-app.png", "parent");
  write_file(icons / "hicolor/scalable/apps/vector.svg", "<svg/>");
  write_file(pixmaps / "legacy.xpm", "xpm");
  // This is the file that the name "../escaped" would reach from the "apps" folder.
  write_file(icons / "Tiny/32x32/escaped.png", "outside its folder");
  write_file(dir / "escape/evil.png", "outside the theme");
  // One byte over the limit of 1 MiB, so the lookup has to go on to the parent theme's file.
  write_file(icons / "Tiny/32x32/apps/huge.png", std::string((1 << 20) + 1, 'x'));
  write_file(icons / "hicolor/32x32/apps/huge.png", "small enough");
  fs::create_directories(icons / "Tiny/32x32/apps/folder.png");
  // Opening a fifo for reading blocks until someone opens it for writing, so a lookup that took it
  // for a file could hang the reader.
  ASSERT_EQ(::mkfifo((icons / "Tiny/32x32/apps/fifo.png").c_str(), 0600), 0);
  const std::vector<fs::path> folders = {icons, pixmaps};

  // Asks for size 32 at scale 1 and returns the content of the file found, or "none".
  auto found = [&](const std::string& name, const std::string& theme = "Tiny") -> std::string {
    auto file = lookup_icon(name, theme, 32, 1, folders);
    return file ? read_file(*file) : "none";
  };
  EXPECT_EQ(found("tiny-app"), "tiny32");
  EXPECT_EQ(found("tiny-app", "hicolor"), "hicolor32");
  EXPECT_EQ(found("parent-app"), "parent");
  EXPECT_EQ(found("small-only"), "tiny16");  // the closest size
  EXPECT_EQ(found("vector"), "<svg/>");
  EXPECT_EQ(found("legacy"), "xpm");
  EXPECT_EQ(found("parent-app", "NotInstalled"), "parent");  // hicolor still
  EXPECT_EQ(found("huge"), "small enough");                  // the theme's one is over 1 MiB
  EXPECT_EQ(found("fifo"), "none");
  EXPECT_EQ(found("folder"), "none");
  // A name is not allowed to act as a path. The file exists, and plain joining of folder and name
  // would find it.
  EXPECT_EQ(found("../escaped"), "none");
  EXPECT_EQ(found("apps/tiny-app"), "none");
  EXPECT_EQ(found(".."), "none");
  EXPECT_EQ(found(""), "none");
  EXPECT_EQ(found("evil"), "none");  // a theme folder outside the theme
  // As a path this theme name leads to the real "Tiny" folder. It is refused and hicolor answers,
  // otherwise the result would be "tiny32".
  EXPECT_EQ(found("tiny-app", "../icons/Tiny"), "hicolor32");
  EXPECT_EQ(found("absent"), "none");
}

TEST(ScreenshareIconLookup, MimeFromTheExtension) {
  EXPECT_EQ(icon_mime("/x/app.svg"), "image/svg+xml");
  // The extension is compared with its case, and whatever is not exactly ".svg" is reported as
  // PNG, even an XPM file or a file without an extension.
  EXPECT_EQ(icon_mime("/x/app.SVG"), "image/png");
  EXPECT_EQ(icon_mime("/x/app.tar.svg"), "image/svg+xml");
  EXPECT_EQ(icon_mime("/x/app.xpm"), "image/png");
  EXPECT_EQ(icon_mime("/x/app"), "image/png");
  // A leading dot starts a file name, not an extension, so this is not taken for an SVG.
  EXPECT_EQ(icon_mime("/x/.svg"), "image/png");
  EXPECT_EQ(icon_mime("/x/.."), "image/png");
}

TEST(ScreenshareIconTheme, AsGsettingsReportsIt) {
  TempDir dir;
  make_themes(dir / "icons");
  const std::vector<fs::path> folders = {dir / "icons"};
  const fs::path bin = dir / "bin";
  // The test's folder comes first, so the fake is found before an installed gsettings.
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  fake_gsettings(bin, "'Tiny'\n");
  EXPECT_EQ(current_icon_theme(folders), "Tiny");
  // Spaces around the answer and the line end are trimmed.
  fake_gsettings(bin, "  'Tiny'  \n");
  EXPECT_EQ(current_icon_theme(folders), "Tiny");
  // A reported theme counts only if it is installed in one of the folders.
  fake_gsettings(bin, "'NotInstalled'\n");
  EXPECT_EQ(current_icon_theme(folders), "hicolor");
  // The output is usable, but a failing exit status makes it void.
  fake_gsettings(bin, "'Tiny'\n", 1);
  EXPECT_EQ(current_icon_theme(folders), "hicolor");
  fake_gsettings(bin, "'Ti\xffny'\n");
  EXPECT_EQ(current_icon_theme(folders), "hicolor");
  // The path would lead to an installed theme, yet it is not accepted as a theme name.
  fake_gsettings(bin, "'../icons/Tiny'\n");
  EXPECT_EQ(current_icon_theme(folders), "hicolor");
  // Six calls made six runs: this function keeps no answer between calls.
  EXPECT_EQ(runs(bin), 6u);
  fs::remove(bin / "gsettings");
  EXPECT_EQ(current_icon_theme(folders), "hicolor");
}

TEST(ScreenshareIconTheme, AGsettingsThatHangsIsGivenFiveSeconds) {
  TempDir dir;
  make_themes(dir / "icons");
  // With exec the shell turns into the sleep itself, so ending the child process leaves no
  // sleeping grandchild behind.
  write_file(dir / "bin/gsettings", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(dir / "bin/gsettings", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(current_icon_theme({dir / "icons"}), "hicolor");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack below the five seconds; the upper one is far from the
  // 30 seconds of the sleep, so waiting for the script to finish would fail.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

// Sets up a data folder with both themes and two desktop files, and points HOME, PATH and the XDG
// variables into a temporary folder. The resolver is built before these files are written and
// still finds them, because it looks at the disk when resolve() misses its cache.
class ScreenshareIconResolver : public ::testing::Test {
 protected:
  ScreenshareIconResolver() {
    make_themes(dir_ / "data/icons");
    fake_gsettings(bin_, "'Tiny'");
    write_file(dir_ / "data/applications/player.desktop",
               "[Desktop Entry]\nName=Music Box Player\nIcon=mb-player\n");
    write_file(dir_ / "data/applications/box.desktop",
               "[Desktop Entry]\nName=Music Box\nExec=/usr/bin/musicbox %u\nIcon=mb-entry\n");
  }
  [[nodiscard]] std::string data_uri(const std::string& mime, const std::string& bytes) const {
    return "data:" + mime + ";base64," + base::base64::encode(bytes);
  }

  // The order of the members matters: each initializer below uses the ones above it, and
  // destruction runs the other way, so the folder outlives the variables that point into it.
  TempDir dir_;
  fs::path bin_ = dir_ / "bin";
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_ / "shared").string()};
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  IconResolver icons_;
};

TEST_F(ScreenshareIconResolver, AnswersAreCachedUnderNameAndHint) {
  // The hint is the first candidate, so this file answers before the entry's icon is considered.
  write_file(dir_ / "data/icons/Tiny/32x32/apps/musicbox.png", "hinted");
  write_file(dir_ / "data/icons/hicolor/32x32/apps/mb-entry.svg", "<svg>entry</svg>");

  const auto hinted = icons_.resolve("Music Box", "musicbox");
  EXPECT_EQ(hinted, data_uri("image/png", "hinted"));
  EXPECT_EQ(runs(bin_), 1u);
  // Cached: no process, no disk.
  fs::remove(dir_ / "data/icons/Tiny/32x32/apps/musicbox.png");
  // The file is gone by now, so the same answer can only come from the cache.
  EXPECT_EQ(icons_.resolve("Music Box", "musicbox"), hinted);
  EXPECT_EQ(runs(bin_), 1u);

  // "Music Box|" is another key: "music-box" is not there, the entry with
  // the shortest name containing "music box" is.
  EXPECT_EQ(icons_.resolve("Music Box", std::nullopt), data_uri("image/svg+xml", "<svg>entry</svg>"));
  EXPECT_EQ(runs(bin_), 2u);

  // No icon is an answer too.
  EXPECT_EQ(icons_.resolve("Nothing Here", std::nullopt), std::nullopt);
  EXPECT_EQ(runs(bin_), 3u);
  write_file(dir_ / "data/icons/hicolor/32x32/apps/nothing-here.png", "late");
  // The new file has exactly the name that is looked for, but the stored "none" still answers and
  // gsettings is not run again.
  EXPECT_EQ(icons_.resolve("Nothing Here", std::nullopt), std::nullopt);
  EXPECT_EQ(runs(bin_), 3u);
}

TEST_F(ScreenshareIconResolver, TheFirstFileFoundEndsTheSearch) {
  // A file over 1 MiB is no icon of the theme: the next candidate's is taken.
  write_file(dir_ / "data/icons/hicolor/32x32/apps/bigapp.png", std::string((1 << 20) + 10, 'x'));
  // "big-app" is made from the name "Big App", the candidate after the hint.
  write_file(dir_ / "data/icons/hicolor/32x32/apps/big-app.png", "second");
  EXPECT_EQ(icons_.resolve("Big App", "bigapp"), data_uri("image/png", "second"));
  // Otherwise the first candidate found is the answer, later ones are not tried.
  write_file(dir_ / "data/icons/Tiny/32x32/apps/first.png", "first");
  write_file(dir_ / "data/icons/Tiny/32x32/apps/two-names.png", "later");
  // Both files exist; the hint's comes first.
  EXPECT_EQ(icons_.resolve("Two Names", "first"), data_uri("image/png", "first"));
}

TEST_F(ScreenshareIconResolver, TheThemeIsAskedOnEveryMiss) {
  write_file(dir_ / "data/icons/Tiny/32x32/apps/app-a.png", "tiny");
  write_file(dir_ / "data/icons/hicolor/32x32/apps/app-a.png", "hicolor");
  write_file(dir_ / "data/icons/Tiny/32x32/apps/app-b.png", "tiny");
  write_file(dir_ / "data/icons/hicolor/32x32/apps/app-b.png", "hicolor");
  EXPECT_EQ(icons_.resolve("App A", std::nullopt), data_uri("image/png", "tiny"));
  fake_gsettings(bin_, "'hicolor'");
  EXPECT_EQ(icons_.resolve("App A", std::nullopt), data_uri("image/png", "tiny"));  // cached
  // "App B" is not cached yet, so the theme is asked for anew and the change to hicolor shows,
  // although Tiny still has an icon of that name.
  EXPECT_EQ(icons_.resolve("App B", std::nullopt), data_uri("image/png", "hicolor"));
}

}  // namespace
}  // namespace kestrune::screenshare::app_audio::platform
