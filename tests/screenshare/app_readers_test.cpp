// The readers of what other programs leave on disk: desktop files and the
// parent field of "/proc/N/stat".

#include "screenshare/app_readers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune::screenshare::app_audio::platform {
namespace {

// One desktop file's text and what must be read from it: icon, program and lower-cased name, or
// nothing when no icon was found. The description is printed when the row fails.
struct DesktopCase {
  const char* what;
  std::string text;
  std::optional<DesktopEntry> entry;
};

TEST(ScreenshareDesktopFile, Table) {
  // Lines are read from the top and need no group header before them. The first Name is kept,
  // while a later Icon or Exec replaces an earlier one. An Exec shrinks to its first word and then
  // to the last part of that path: "/usr/bin/musicbox %u" gives "musicbox", "/opt/tool/" gives
  // "tool". Reading stops at an action group or a line that is not UTF-8, and what was found up to
  // there still counts.
  const DesktopCase cases[] = {
      {"a plain entry", "[Desktop Entry]\nName=Music Box\nExec=/usr/bin/musicbox %u\nIcon= musicbox \n",
       DesktopEntry{"musicbox", "musicbox", "music box"}},
      {"the first word is not unquoted", "[Desktop Entry]\nExec=env FOO=1 app\nIcon=x\n",
       DesktopEntry{"x", "env", std::nullopt}},
      {"two names keep the first, two icons the last", "Name=First\nName=Second\nIcon=one\nIcon=two\n",
       DesktopEntry{"two", std::nullopt, "first"}},
      {"a later Exec replaces an earlier one", "Exec=/bin/a\nExec=b --x\nIcon=i\n",
       DesktopEntry{"i", "b", std::nullopt}},
      {"an Exec without a word clears it", "Exec=a\nExec=   \nIcon=i\n",
       DesktopEntry{"i", std::nullopt, std::nullopt}},
      {"an icon only after an action group", "[Desktop Entry]\nName=A\n[Desktop Action new]\nIcon=late\n",
       std::nullopt},
      {"an action group ends the reading", "Icon=early\n[Desktop Action new]\nIcon=late\nName=Late\n",
       DesktopEntry{"early", std::nullopt, std::nullopt}},
      {"localised and differently cased keys do not count",
       "Name[de]=Musikkiste\nname=lower\n Icon=indented\nicon=lower\nIcon=real\n",
       DesktopEntry{"real", std::nullopt, std::nullopt}},
      {"CR LF lines", "[Desktop Entry]\r\nName=Win\r\nIcon=win\r\n",
       DesktopEntry{"win", std::nullopt, "win"}},
      {"a line that is not UTF-8 ends the reading", "Icon=before\nName=\xff\xfe\nIcon=after\n",
       DesktopEntry{"before", std::nullopt, std::nullopt}},
      {"no icon, no entry", "[Desktop Entry]\nName=Nothing\nExec=nothing\n", std::nullopt},
      {"an empty icon is an icon", "Icon=\n", DesktopEntry{"", std::nullopt, std::nullopt}},
      {"names are lower-cased beyond ASCII", "Name=  ÉCRAN Vert \nIcon=e\n",
       DesktopEntry{"e", std::nullopt, "écran vert"}},
      {"a word ending in a slash", "Exec=/opt/tool/\nIcon=t\n", DesktopEntry{"t", "tool", std::nullopt}},
      {"comments and blank lines", "# Icon=comment\n\nIcon=kept\n",
       DesktopEntry{"kept", std::nullopt, std::nullopt}},
      {"no final line end", "Icon=last", DesktopEntry{"last", std::nullopt, std::nullopt}},
      {"empty", "", std::nullopt},
  };
  // The entries are compared whole, so a field that should have stayed unset fails the row as
  // well.
  for (const auto& c : cases) EXPECT_EQ(read_desktop_file(c.text), c.entry) << c.what;
}

// The parent is the second field after the last ")" of the line. In "1234 (a) b) (c) R 5 6 7" what
// follows is "R 5 6 7", so the answer is 5; stopping at the first ")" would misread the fields.
TEST(ScreenshareProcStat, ParentField) {
  struct Case {
    std::string stat;
    std::optional<std::uint32_t> parent;
  };
  // The number must be digits alone and fit 32 bits. A leading plus is refused here, unlike in the
  // stream properties. Zero is a real answer, as for process 1, and differs from nothing.
  const Case cases[] = {
      {"1234 (musicbox) S 77 1234 1234 0 -1", 77},
      {"1234 (a) b) (c) R 5 6 7", 5},  // the name may hold ")" and spaces
      {"1 (init) S 0 1 1", 0},
      {"9 (x) S\t\t42\n", 42},
      {"9 (x) S 4294967295 1", 4294967295u},
      {"9 (x) S 4294967296 1", std::nullopt},
      {"9 (x) S -5 1", std::nullopt},
      {"9 (x) S +5 1", std::nullopt},
      {"9 (x) S 5x 1", std::nullopt},
      {"9 (x) S", std::nullopt},
      {"9 (x)", std::nullopt},
      {"9 x S 5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_pid_from_stat(c.stat), c.parent) << c.stat;
}

}  // namespace
}  // namespace kestrune::screenshare::app_audio::platform
