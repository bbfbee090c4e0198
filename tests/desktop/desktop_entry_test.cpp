// The desktop entry, icon and URL scheme handler: written under the test's
// XDG folders, rewritten only on change, an Exec line that launches even an
// awkward path, and a "mimeapps.list" whose other entries survive.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/file_write.hpp"
#include "desktop/app_id.hpp"
#include "desktop/desktop_entry.hpp"
#include "support/eventually.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace de = kestrune::desktop::desktop_entry;
namespace fs = std::filesystem;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using kestrune::testing::write_file;
using namespace std::chrono_literals;

namespace {

// A stand-in program that writes its arguments to `seen`, the whole list at
// once (renamed into place), so the file is complete once it is there.
std::string argv_recorder(const fs::path& seen) {
  const std::string part = seen.string() + ".part";
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + part + "' && mv '" + part + "' '" + seen.string() +
         "'\n";
}

std::string read_text(const fs::path& p) {
  auto r = kestrune::base::files::read(p);
  return r ? *r : std::string("<missing>");
}

struct Home {
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv image{"APPIMAGE", std::nullopt};
  fs::path data_dir() const { return dir / ".local/share"; }
  fs::path desktop_file() const {
    return data_dir() / "applications" / (std::string(kestrune::desktop::kAppId) + ".desktop");
  }
  fs::path icon() const {
    return data_dir() / "kestrune" / (std::string(kestrune::desktop::kAppId) + ".png");
  }
  fs::path mimeapps() const { return dir / ".config/mimeapps.list"; }
};

const std::string kEntry = "x-scheme-handler/kestrune=" + std::string(kestrune::desktop::kAppId) + ".desktop";

}  // namespace

TEST(DesktopEntry, InstallsOnceAndRewritesNothingUnchanged) {
  Home h;
  ScopedEnv relative("XDG_DATA_HOME", "relative/share");  // not absolute: ignored
  ScopedEnv image("APPIMAGE", "/opt/my apps/k$1/kestrune");
  de::install();

  const std::string text = read_text(h.desktop_file());
  EXPECT_EQ(
      text,
      "[Desktop Entry]\nType=Application\nName=Kestrune\nComment=Self-hosted voice and text chat\n"
      "Exec=\"/opt/my apps/k\\\\$1/kestrune\" %u\nIcon=" +
          h.icon().string() +
          "\nTerminal=false\nCategories=Network;InstantMessaging;\nMimeType=x-scheme-handler/kestrune;\n"
          "StartupWMClass=" +
          std::string(kestrune::desktop::kAppId) + "\n");
  const std::string icon = read_text(h.icon());
  EXPECT_TRUE(icon.starts_with("\x89PNG")) << "the embedded icon";
  EXPECT_EQ(read_text(h.mimeapps()), "[Default Applications]\n" + kEntry + "\n");

  // Same content again: no file is touched (the inode would change on a rename).
  struct stat before[3], after[3];
  const fs::path files[] = {h.desktop_file(), h.icon(), h.mimeapps()};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::stat(files[i].c_str(), &before[i]), 0);
  std::this_thread::sleep_for(20ms);
  de::install();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::stat(files[i].c_str(), &after[i]), 0);
    EXPECT_EQ(before[i].st_ino, after[i].st_ino) << files[i];
    EXPECT_EQ(before[i].st_mtim.tv_nsec, after[i].st_mtim.tv_nsec) << files[i];
  }
}

TEST(DesktopEntry, WithoutHomeNothingIsWritten) {
  TempDir dir;
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(de::data_dir(), std::nullopt);
  EXPECT_EQ(de::config_root(), std::nullopt);
  ScopedEnv absolute("XDG_DATA_HOME", (dir / "data").string());
  EXPECT_EQ(de::data_dir(), dir / "data");
}

TEST(DesktopEntry, ExecQuotingFollowsTheDesktopEntryRules) {
  const struct {
    std::string path;
    std::string exec;
  } cases[] = {
      // Quoted only when needed: xdg-open 1.1.3 runs the first word as it stands.
      {"/usr/bin/kestrune", "/usr/bin/kestrune"},
      {"/opt/Kestrune-1.0.18+b_x.AppImage", "/opt/Kestrune-1.0.18+b_x.AppImage"},
      {"/100%", "/100%%"},
      {"/opt/my apps/k$1/kestrune", "\"/opt/my apps/k\\\\$1/kestrune\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/say \"hi\"", "\"/say \\\\\"hi\\\\\"\""},
      {"/tick`x`", "\"/tick\\\\`x\\\\`\""},
      {"/tab\there", "\"/tab\\there\""},
      {"/home/~k/kestrune", "\"/home/~k/kestrune\""},
      {"/a;b&c|d", "\"/a;b&c|d\""},
      {"/x#y(z)*?", "\"/x#y(z)*?\""},
      {"/it's", "\"/it's\""},
      {"/100% sure", "\"/100%% sure\""},
  };
  for (const auto& c : cases) EXPECT_EQ(de::quote_exec_argument(c.path), c.exec) << c.path;
}

// The real test of the quoting: a desktop file for a program whose path has
// every awkward character, launched the way a desktop launches it.
TEST(DesktopEntry, AwkwardProgramPathLaunchesWithTheLink) {
  TempDir dir;
  // No "%": GLib looks for the program before it expands "%%", so it would
  // not load such an entry at all (the doubling itself is checked above).
  const fs::path folder = dir / "we\\ird \"q\" $HOME `x` 'n'";
  fs::create_directories(folder);
  const fs::path program = folder / "kestrune";
  const fs::path seen = dir / "argv.txt";
  write_file(program, argv_recorder(seen));
  fs::permissions(program, fs::perms::owner_all);
  const fs::path entry = dir / "test.desktop";
  write_file(entry, de::desktop_file_text(program.string(), (dir / "icon.png").string()));

  // GLib announces each launch on the session bus: the machine's (a desktop's
  // shell listens there) must not hear of a test's.
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_text(entry);
  GList* uris = g_list_append(nullptr, const_cast<char*>("kestrune://join/host/AB12"));
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
  g_list_free(uris);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error ? error->message : "");
  ASSERT_TRUE(kestrune::testing::eventually([&] { return fs::exists(seen); }))
      << "the program was not started";
  EXPECT_EQ(read_text(seen), program.string() + "\nkestrune://join/host/AB12\n");
}

// The entry as the desktop's own tools see it: desktop-file-validate finds
// nothing to say, and xdg-open of xdg-utils 1.1.3 (which runs the Exec line's
// first word as it stands) starts the program with the link.
TEST(DesktopEntry, ValidatesAndLaunchesThroughXdgOpen) {
  TempDir dir;
  const auto run = [](const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) output += buf;
    const int status = pipe ? ::pclose(pipe) : -1;
    return std::pair{status, output};
  };
  const std::string file_name = std::string(kestrune::desktop::kAppId) + ".desktop";
  for (const fs::path program : {dir / "bin" / "kestrune", dir / "odd $dir" / "kestrune"}) {
    const fs::path entry = dir / "validate" / file_name;
    write_file(entry, de::desktop_file_text(program.string(), (dir / "icon.png").string()));
    const auto [status, output] = run("desktop-file-validate '" + entry.string() + "'");
    EXPECT_EQ(status, 0) << program << ": " << output;
    EXPECT_EQ(output, "") << program;
  }

  const fs::path program = dir / "bin" / "kestrune";
  const fs::path seen = dir / "argv.txt";
  write_file(program, argv_recorder(seen));
  fs::permissions(program, fs::perms::owner_all);
  write_file(dir / "data" / "applications" / file_name,
             de::desktop_file_text(program.string(), (dir / "icon.png").string()));
  write_file(dir / "config" / "mimeapps.list", "[Default Applications]\n" + kEntry + "\n");
  fs::create_directories(dir / "empty");
  // A desktop of no known kind, so xdg-open takes its own generic path.
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + dir.path().string() + "' XDG_DATA_HOME='" +
                              (dir / "data").string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() +
                              "' XDG_DATA_DIRS='" + (dir / "empty").string() +
                              "' DISPLAY=:0 xdg-open kestrune://join/host/AB12";
  const auto [status, output] = run(command);
  ASSERT_EQ(status, 0) << output;
  ASSERT_TRUE(kestrune::testing::eventually([&] { return fs::exists(seen); }))
      << "the program was not started";
  EXPECT_EQ(read_text(seen), program.string() + "\nkestrune://join/host/AB12\n");
}

TEST(DesktopEntry, AssociationKeepsTheUsersOtherEntries) {
  const struct {
    const char* what;
    std::string before;
    std::optional<std::string> after;
  } cases[] = {
      {"empty", "", "[Default Applications]\n" + kEntry + "\n"},
      {"already handled by another program",
       "[Default Applications]\nx-scheme-handler/kestrune = other.desktop\n", std::nullopt},
      {"other sections only", "[Added Associations]\ntext/plain=ed.desktop\n",
       "[Added Associations]\ntext/plain=ed.desktop\n\n[Default Applications]\n" + kEntry + "\n"},
      {"ends with a blank line", "[Added Associations]\ntext/plain=ed.desktop\n\n",
       "[Added Associations]\ntext/plain=ed.desktop\n\n[Default Applications]\n" + kEntry + "\n"},
      {"section in the middle", "[A]\na=1\n[Default Applications]\ntext/html=web.desktop\n[B]\nb=2",
       "[A]\na=1\n[Default Applications]\n" + kEntry + "\ntext/html=web.desktop\n[B]\nb=2\n"},
      {"handler in another section only", "[Added Associations]\nx-scheme-handler/kestrune=old.desktop\n",
       "[Added Associations]\nx-scheme-handler/kestrune=old.desktop\n\n[Default Applications]\n" + kEntry +
           "\n"},
      {"carriage returns", "[Default Applications]\r\ntext/html=web.desktop\r\n",
       "[Default Applications]\n" + kEntry + "\ntext/html=web.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(de::with_association(c.before), c.after) << c.what;
}

TEST(DesktopEntry, AssociationFollowsASymlinkAndSparesAFileItCannotRead) {
  Home h;
  const fs::path target = h.dir / "dotfiles/mimeapps.list";
  write_file(target, "[Added Associations]\ntext/plain=ed.desktop\n");
  fs::create_directories(h.mimeapps().parent_path());
  fs::create_symlink(target, h.mimeapps());
  de::install();
  EXPECT_TRUE(fs::is_symlink(h.mimeapps()));
  EXPECT_EQ(read_text(target),
            "[Added Associations]\ntext/plain=ed.desktop\n\n[Default Applications]\n" + kEntry + "\n");

  // Not text: the user's entries in it must not be lost to a rewrite.
  fs::remove(h.mimeapps());
  const std::string binary = "[Default Applications]\ntext/html=\xff\xfe.desktop\n";
  write_file(h.mimeapps(), binary);
  de::install();
  EXPECT_EQ(read_text(h.mimeapps()), binary);
}
