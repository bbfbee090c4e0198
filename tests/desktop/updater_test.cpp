// The updater: the version rule, release paths, manifests, minisign
// signatures (ours and the minisign tool's), installation end to end against
// the fake server with a key made at test time, and the restart environment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <sstream>

#include "desktop/minisign.hpp"
#include "desktop/update_check.hpp"
#include "desktop/update_install.hpp"
#include "net/http_client.hpp"
#include "net/io.hpp"
#include "rt/runtime.hpp"
#include "support/child_process.hpp"
#include "support/fake_server.hpp"
#include "support/file_bytes.hpp"
#include "support/release_signing.hpp"
#include "support/temp_dir.hpp"

namespace updater = kestrune::desktop::updater;
namespace minisign = kestrune::desktop::minisign;
namespace rt = kestrune::rt;
using kestrune::testing::FakeServer;
using kestrune::testing::read_file;
using kestrune::testing::ReleaseKey;
using kestrune::testing::Reply;
using kestrune::testing::TempDir;
using kestrune::testing::write_file;
using namespace std::chrono_literals;

namespace {

// The alphabet over and over, so the content depends on the length alone and a test can compare it
// byte for byte. A length of 0 gives an empty string.
std::string release_bytes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

}  // namespace

TEST(UpdateVersions, NewerOnlyWhenBothRead) {
  struct Case {
    const char* latest;
    bool newer;
  };
  // A version is three numbers separated by dots, so "1.1" is refused although it looks greater.
  // Parts compare as numbers: 1.0.9 is older than 1.0.18, although as text "9" sorts after "18".
  // The long value is 2^64, one more than 64 bits hold, and is refused instead of wrapping round
  // to 0.
  const Case cases[] = {{"1.0.19", true},
                        {"1.0.18", false},
                        {"1.0.9", false},
                        {"1.1", false},
                        {"1.0.18.1", false},
                        {"1.0.19-rc1", false},
                        {"v1.0.19", false},
                        {"  1.0.19\n", true},
                        {"1.0.019", true},
                        {"+1.0.19", true},
                        {"1.0.19.", false},
                        {"1..19", false},
                        {"1.0.18446744073709551616", false},
                        {"2.0.0", true},
                        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(updater::is_newer(c.latest, "1.0.18"), c.newer) << c.latest;
  // A leading zero doesn't make the part octal: "019" is nineteen.
  EXPECT_EQ(updater::parse_version("1.0.019"), (std::array<std::uint64_t, 3>{1, 0, 19}));
  // A running version that can't be read makes no offer newer, however good the offer is.
  EXPECT_FALSE(updater::is_newer("1.0.19", "garbage"));
}

TEST(UpdateVersions, ReleasePathsAndManifests) {
  for (const char* ok : {"releases/1.0.19/Kestrune-x86_64.AppImage", "a+b_c-d.e", "x"})
    EXPECT_TRUE(updater::check_release_path(ok)) << ok;
  // A path has to be relative, with no empty, "." or ".." parts. Percent signs are refused as
  // well, so a dot or slash can't come in encoded, and so are spaces, backslashes, query marks and
  // letters outside ASCII.
  for (const char* bad : {"", "/abs", "a//b", "a/", "./a", "a/../b", "a b", "a%2e", "rél", "a\\b", "a?b"})
    EXPECT_FALSE(updater::check_release_path(bad)) << bad;
  // The input holds a real quote and a real line break. The message shows them escaped, which
  // keeps it on one line.
  EXPECT_EQ(updater::check_release_path("a\"\n/..").error().message(),
            "refusing manifest path \"a\\\"\\n/..\"");

  // Fields the updater doesn't use, here "notes" and "sha", don't make a manifest unreadable.
  auto m = updater::read_manifest(
      R"({"version":"1.0.19","notes":"x","platforms":{"linux-x86_64":{"url":"a","sha":1}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "a");
  EXPECT_FALSE(updater::read_manifest(R"({"version":"1.0.19","platforms":[]})"));
  EXPECT_FALSE(updater::read_manifest(R"({"platforms":{}})"));
  // A repeated key is an error, so which of the two versions would win never comes into question.
  EXPECT_FALSE(updater::read_manifest(R"({"version":"1","version":"2","platforms":{}})"));
  EXPECT_EQ(updater::platform_key(true), "linux-x86_64-appimage");
  // The temporary file sits in the target's own directory, under a hidden name derived from the
  // target's. The link test below relies on that name being predictable.
  EXPECT_EQ(updater::temporary_path("/opt/k/Kestrune.AppImage"), "/opt/k/.Kestrune.AppImage.update");
}

TEST(UpdateSignatures, VerifyAndRefuse) {
  ReleaseKey key, other;
  const std::string data = release_bytes(5000);
  auto pk = minisign::decode_public_key(key.public_key());
  ASSERT_TRUE(pk);
  // Goes through the whole sequence an installation needs: decode, start, feed, finish. The first
  // error is passed on. Feeding the file in two pieces shows that the result doesn't depend on
  // where the chunks fall. The file must have at least 100 bytes, or the second substr throws.
  auto verify = [&](const std::string& sig_text, std::string_view file) -> kestrune::Result<void> {
    auto sig = minisign::decode_signature(sig_text);
    if (!sig) return std::unexpected(sig.error());
    auto v = minisign::Verifier::start(*pk, *sig);
    if (!v) return std::unexpected(v.error());
    v->update(file.substr(0, 100));
    v->update(file.substr(100));
    return v->finish();
  };
  const std::string good = key.sign(data, "kestrune 1.0.19 linux-x86_64");
  EXPECT_TRUE(verify(good, data));
  std::string crlf = good;
  // Inserting the "\r" pushes the line break to at + 1, so the search resumes at at + 2. Starting
  // any earlier would find the same break again and never end. For "a\nb\n", the first break is at
  // 1 and the next search starts at 3.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.insert(at, "\r");
  EXPECT_TRUE(verify(crlf, data));
  std::string altered = data;
  // Flips one bit beyond the first 100 bytes, so the change lies in the second piece that verify
  // feeds.
  altered[2500] ^= 1;
  EXPECT_FALSE(verify(good, altered));
  EXPECT_FALSE(verify(key.sign(data, "x", false), data));  // legacy algorithm
  EXPECT_FALSE(verify(other.sign(data, "x"), data));       // another key id
  // A trusted comment changed after signing breaks the global signature.
  std::string forged = good;
  // Both versions are six characters long, so the rest of the text stays exactly as it was signed.
  forged.replace(forged.find("1.0.19"), 6, "1.0.20");
  EXPECT_FALSE(verify(forged, data));
  // These fail at decoding already: no text at all, a text that ends after its first line, and
  // four lines whose encoded parts are too short.
  for (const char* bad :
       {"", "untrusted comment: x\n", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"})
    EXPECT_FALSE(minisign::decode_signature(bad)) << bad;
  EXPECT_FALSE(minisign::decode_public_key("RWQ"));
}

TEST(UpdateSignatures, AcceptsTheMinisignToolsSignature) {
  TempDir dir;
  const auto file = dir / "release", pub = dir / "key.pub", sec = dir / "key.sec";
  write_file(file, release_bytes(3000));
  // -W creates the key without a password, so neither command stops to ask for one. All files stay
  // in the temporary directory.
  const std::string keygen =
      "minisign -G -W -f -p " + pub.string() + " -s " + sec.string() + " >/dev/null 2>&1";
  const std::string signer = "minisign -S -s " + sec.string() + " -m " + file.string() +
                             " -t 'kestrune 1.0.19 linux-x86_64' >/dev/null 2>&1";
  // Signing isn't tried if making the key failed. Any non-zero status skips the test, so a machine
  // without the tool doesn't count as a failure.
  if (std::system(keygen.c_str()) != 0 || std::system(signer.c_str()) != 0)
    GTEST_SKIP() << "minisign unavailable";
  std::istringstream pub_lines(read_file(pub));
  // A minisign public key file has a comment on its first line and the key on its second;
  // decode_public_key takes the key alone.
  std::string comment, key_text;
  std::getline(pub_lines, comment);
  std::getline(pub_lines, key_text);
  auto pk = minisign::decode_public_key(key_text);
  ASSERT_TRUE(pk) << key_text;
  // Without an option for the name, the tool writes the signature beside the file and adds
  // ".minisig".
  auto sig = minisign::decode_signature(read_file(dir / "release.minisig"));
  ASSERT_TRUE(sig);
  // The decoded comment comes without the "trusted comment: " label of its line, so it can be
  // compared directly with the expected text.
  EXPECT_EQ(sig->trusted_comment, "kestrune 1.0.19 linux-x86_64");
  auto v = minisign::Verifier::start(*pk, *sig);
  ASSERT_TRUE(v);
  v->update(read_file(file));
  EXPECT_TRUE(v->finish());
}

namespace {

struct InstallFixture {
  rt::Runtime runtime;
  FakeServer server{FakeServer::Options::plain()};
  ReleaseKey key;
  TempDir dir;
  std::filesystem::path target = dir / "Kestrune.AppImage";
  // The 1000 bytes matter to other tests: the expected percentages and the "larger than 999 bytes"
  // messages are worked out from this size.
  std::string release = release_bytes(1000);
  std::vector<std::uint8_t> progress;
  // Starts at the real limit. The cases about size lower it to just under the release, so no huge
  // file is needed.
  std::uint64_t max_bytes = updater::kMaxReleaseBytes;

  InstallFixture() { write_file(target, "old program"); }

  // The signature is made from the release field, not from the reply's body, so a test can serve
  // bytes that differ from the signed ones. A signature passed in is served as it is, and then the
  // comment plays no part.
  void serve(Reply reply, const std::string& comment = "kestrune 1.0.19 linux-x86_64-appimage",
             std::optional<std::string> signature = std::nullopt) {
    kestrune::testing::serve_release(server, "{}", "r/Kestrune.AppImage", std::move(reply),
                                     signature ? *signature : key.sign(release, comment));
  }
  // Can be called more than once on a fixture: each call builds a new client and decodes the key
  // again, while progress goes on collecting.
  kestrune::Result<void> install() {
    net_client.emplace(kestrune::net::io_executor());
    return rt::block_on_ui(updater::download_and_install(
        *net_client,
        updater::Release{server.base_url() + "/", "r/Kestrune.AppImage", "1.0.19", "linux-x86_64-appimage",
                         target, *minisign::decode_public_key(key.public_key()), max_bytes},
        [this](std::uint8_t p) { progress.push_back(p); }));
  }
  // Matches the exact path, so fetching the .minisig file alone doesn't count. This tells refusals
  // before the download from those after it.
  bool artefact_requested() const {
    for (const auto& r : server.requests())
      if (r.path == "/r/Kestrune.AppImage") return true;
    return false;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Declared last, so the client is destroyed first, while the runtime and the server still exist.
  std::optional<kestrune::net::HttpClient> net_client;
};

}  // namespace

TEST(UpdateInstall, GoodReleaseReplacesTheTarget) {
  InstallFixture f;
  Reply reply = Reply::text(f.release);
  // With 1000 bytes in chunks of 333, the totals are 333, 666, 999 and 1000 bytes, which round
  // down to 33, 66, 99 and 100 percent. The pause between chunks keeps them from arriving as one.
  reply.chunk_size = 333;
  reply.chunk_interval = 40ms;
  f.serve(reply);
  ASSERT_TRUE(f.install());
  EXPECT_EQ(read_file(f.target), f.release);
  struct stat st {};
  ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
  // The mask also covers the setuid, setgid and sticky bits, so the mode has to be exactly 0755.
  // The fixture's old file isn't made executable, so the new mode doesn't simply come from there.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Neither the temporary file nor the signature stays behind.
  EXPECT_EQ(f.files(), std::vector<std::string>{"Kestrune.AppImage"});
  EXPECT_EQ(f.progress, (std::vector<std::uint8_t>{33, 66, 99, 100}));
  const auto sig_request = f.server.wait_for_request("GET", "/r/Kestrune.AppImage.minisig");
  ASSERT_TRUE(sig_request);
  // The user agent names the running version, not the 1.0.19 being installed.
  EXPECT_EQ(sig_request->header("User-Agent"), "Kestrune/1.0.18");
}

TEST(UpdateInstall, WithoutALengthNoProgress) {
  InstallFixture f;
  Reply reply = Reply::text(f.release);
  // A chunked reply announces no total length, so there is nothing to work a percentage out from.
  reply.chunked = true;
  f.serve(reply);
  ASSERT_TRUE(f.install());
  EXPECT_TRUE(f.progress.empty());
  EXPECT_EQ(read_file(f.target), f.release);
}

TEST(UpdateInstall, RefusalsLeaveTheTargetAlone) {
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> setup;
    std::string error_start;
    // Shows which side of the download a refusal falls on. The signature is fetched and its
    // comment compared first, so a wrong key, version or platform costs no download; altered or
    // oversized content can't be noticed before the file is requested.
    bool artefact_fetched;
  };
  const Case cases[] = {
      {"file altered by one byte",
       [](InstallFixture& f) {
         // A copy is altered, and serve() still signs the untouched f.release, so signature and
         // download disagree by one bit.
         std::string altered = f.release;
         altered[10] ^= 1;
         f.serve(Reply::text(altered));
       },
       "signature doesn't match the download: ", true},
      {"another version in the trusted comment",
       [](InstallFixture& f) { f.serve(Reply::text(f.release), "kestrune 1.0.20 linux-x86_64-appimage"); },
       "signature is for \"kestrune 1.0.20 linux-x86_64-appimage\", expected \"kestrune 1.0.19 "
       "linux-x86_64-appimage\"",
       false},
      {"another platform",
       [](InstallFixture& f) { f.serve(Reply::text(f.release), "kestrune 1.0.19 linux-x86_64"); },
       "signature is for \"kestrune 1.0.19 linux-x86_64\"", false},
      {"a trailing space",
       [](InstallFixture& f) { f.serve(Reply::text(f.release), "kestrune 1.0.19 linux-x86_64-appimage "); },
       "signature is for ", false},
      {"another key",
       [](InstallFixture& f) {
         // This key can go out of scope at once, because the signature is already finished text
         // when it is handed over. The empty comment is ignored.
         ReleaseKey other;
         f.serve(Reply::text(f.release), "", other.sign(f.release, "kestrune 1.0.19 linux-x86_64-appimage"));
       },
       "signature: ", false},
      {"a cut download",
       [](InstallFixture& f) {
         Reply cut = Reply::text(f.release);
         // The connection ends halfway through the 1000 bytes. The empty expected text accepts any
         // message, so this row checks the refusal and what is left on disk, not the wording.
         cut.cut_after = 500;
         f.serve(cut);
       },
       "", true},
      {"announced larger than the bound",
       [](InstallFixture& f) {
         // The bound becomes 999 for a file of 1000 bytes, the smallest excess there is. Here the
         // length is announced, so it can be compared with the bound straight away.
         f.max_bytes = f.release.size() - 1;
         f.serve(Reply::text(f.release));
       },
       "the release file is larger than 999 bytes", true},
      {"larger than the bound without a length",
       [](InstallFixture& f) {
         f.max_bytes = f.release.size() - 1;
         Reply endless = Reply::text(f.release);
         // Without an announced length, the bound has to be held against the bytes as they come
         // in.
         endless.chunked = true;
         f.serve(endless);
       },
       "the release file is larger than 999 bytes", true},
      {"no signature",
       [](InstallFixture& f) { f.server.route("GET", "/r/Kestrune.AppImage", Reply::text(f.release)); },
       "signature: HTTP status client error (404 Not Found)", false},
      {"a missing directory",
       [](InstallFixture& f) {
         // The directory is never created, so there is nowhere to put the temporary file. The
         // installation fails before it requests the release, and the message opens with the path.
         f.target = f.dir / "gone" / "Kestrune.AppImage";
         f.serve(Reply::text(f.release));
       },
       (std::filesystem::temp_directory_path()).string(), false},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    c.setup(f);
    auto result = f.install();
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(c.error_start))
        << c.name << ": " << result.error().message();
    EXPECT_EQ(f.artefact_requested(), c.artefact_fetched) << c.name;
    // Reads the original place and not f.target, which the missing directory case has pointed
    // elsewhere.
    EXPECT_EQ(read_file(f.dir / "Kestrune.AppImage"), "old program") << c.name;
    // The old program is the sole file left, so a refused installation also clears away its
    // temporary file.
    EXPECT_EQ(f.files(), std::vector<std::string>{"Kestrune.AppImage"}) << c.name;
  }
}

TEST(UpdateInstall, ALinkAtTheTemporaryNameIsNotFollowed) {
  InstallFixture f;
  const auto victim = f.dir / "victim";
  write_file(victim, "keep me");
  // Takes the name the installer is about to write to. Opening it in the ordinary way would follow
  // the link and overwrite the victim.
  std::filesystem::create_symlink(victim, updater::temporary_path(f.target));
  std::string altered = f.release;
  altered[0] ^= 1;
  f.serve(Reply::text(altered));  // fails verification after writing
  EXPECT_FALSE(f.install());
  EXPECT_EQ(read_file(victim), "keep me");
  // symlink_status looks at the link itself, where a plain exists() would report on the file it
  // points to.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(updater::temporary_path(f.target))));
  f.serve(Reply::text(f.release));
  // The failed installation removed the first link, so it has to be planted again for the
  // successful one.
  std::filesystem::create_symlink(victim, updater::temporary_path(f.target));
  ASSERT_TRUE(f.install());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(f.target), f.release);
}

TEST(UpdateRestart, EnvironmentForTheNewProcess) {
  using Env = std::map<std::string, std::string>;
  // Outside an AppImage the environment goes through unchanged, apart from the added mark.
  EXPECT_EQ(updater::restart_environment({{"PATH", "/usr/bin"}, {"HOME", "/h"}}),
            (Env{{"PATH", "/usr/bin"}, {"HOME", "/h"}, {"KESTRUNE_RESTARTED", "1"}}));
  // The AppImage's own variables go, and so do list entries inside its mount directory. PATH keeps
  // its empty entry and becomes "/usr/bin::/bin". LD_LIBRARY_PATH has nothing left and
  // XDG_DATA_DIRS just an empty entry, so both disappear. A mark that is already there is
  // overwritten with "1".
  EXPECT_EQ(updater::restart_environment({{"APPDIR", "/tmp/.mount_K"},
                                          {"APPIMAGE", "/home/u/K.AppImage"},
                                          {"ARGV0", "K"},
                                          {"OWD", "/home/u"},
                                          {"PATH", "/tmp/.mount_K/usr/bin:/usr/bin::/bin"},
                                          {"LD_LIBRARY_PATH", "/tmp/.mount_K/usr/lib"},
                                          {"XDG_DATA_DIRS", "/tmp/.mount_K/share:"},
                                          {"LANG", "C"},
                                          {"KESTRUNE_RESTARTED", "0"}}),
            (Env{{"PATH", "/usr/bin::/bin"}, {"LANG", "C"}, {"KESTRUNE_RESTARTED", "1"}}));
  // An empty APPDIR is no AppImage.
  EXPECT_EQ(updater::restart_environment({{"APPDIR", ""}, {"OWD", "/x"}}),
            (Env{{"APPDIR", ""}, {"OWD", "/x"}, {"KESTRUNE_RESTARTED", "1"}}));
}

TEST(UpdateRestart, InstalledReleaseIsStartedWithTheRestartMark) {
  InstallFixture f;
  // In the fixture's directory, so the file goes away with it.
  const auto seen = f.dir / "seen-env";
  // The "release" is a stand-in program that writes down its environment.
  f.release = "#!/bin/sh\nenv > " + seen.string() + "\n";
  f.serve(Reply::text(f.release));
  ASSERT_TRUE(f.install());
  // The driver is started as if from a mounted AppImage. KESTRUNE_PROBE is a made-up name, which
  // shows that lists are cleaned by their content and not by a fixed set of variables.
  kestrune::testing::ChildProcess driver({KESTRUNE_RESTART_DRIVER, f.target.string()},
                                         {"APPDIR=/tmp/.mount_Kx", "APPIMAGE=" + f.target.string(),
                                          "OWD=/home", "KESTRUNE_PROBE=/tmp/.mount_Kx/lib:/usr/lib"});
  EXPECT_EQ(driver.wait_exit(10s), 0) << driver.output();
  // The release runs as a process of its own and may write its file after the driver has ended, so
  // the test looks again every 10 ms, up to 500 times or about 5 s.
  for (int i = 0; i < 500 && read_file(seen).find("KESTRUNE_RESTARTED") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  const std::string env = read_file(seen);
  EXPECT_NE(env.find("KESTRUNE_RESTARTED=1\n"), std::string::npos) << env;
  // The entry under the mount directory is gone and the other one stays.
  EXPECT_NE(env.find("KESTRUNE_PROBE=/usr/lib\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("APPDIR="), std::string::npos) << env;
  EXPECT_EQ(env.find("APPIMAGE="), std::string::npos) << env;
  EXPECT_EQ(env.find("OWD="), std::string::npos) << env;

  // With no file to start, the driver has to report the system's reason and exit with 1.
  kestrune::testing::ChildProcess missing({KESTRUNE_RESTART_DRIVER, (f.dir / "nothing").string()});
  EXPECT_EQ(missing.wait_exit(10s), 1);
  EXPECT_NE(missing.output().find(
                "Couldn't restart Kestrune (No such file or directory). Close it and start it again "
                "to finish updating."),
            std::string::npos)
      << missing.output();
}

// The program ends a restart through its own exit (what its quit writes),
// and only once the new process has started.
TEST(UpdateRestart, EndsThroughTheProgramsOwnExitOnceTheNewProcessRuns) {
  InstallFixture f;
  // Set before serve(), which signs the field as it stands. The script ends at once, as only the
  // driver's own ending is of interest here.
  f.release = "#!/bin/sh\nexit 0\n";
  f.serve(Reply::text(f.release));
  ASSERT_TRUE(f.install());
  kestrune::testing::ChildProcess started({KESTRUNE_RESTART_DRIVER, f.target.string(), "--own-exit"});
  EXPECT_EQ(started.wait_exit(10s), 0) << started.output();
  // The exit status alone wouldn't show which way the process ended; this output does.
  EXPECT_NE(started.output().find("own exit"), std::string::npos) << started.output();

  kestrune::testing::ChildProcess missing(
      {KESTRUNE_RESTART_DRIVER, (f.dir / "nothing").string(), "--own-exit"});
  EXPECT_EQ(missing.wait_exit(10s), 1);
  // A failed start must not reach the program's exit, or the user would be left with neither the
  // old process nor a new one.
  EXPECT_EQ(missing.output().find("own exit"), std::string::npos) << missing.output();
  EXPECT_NE(missing.output().find("Couldn't restart Kestrune"), std::string::npos) << missing.output();
}

// Without an exit of the program's own there is no restart: no second
// process is started that this one could not make way for, and nothing
// ends this one behind the program's back.
TEST(UpdateRestart, WithoutTheProgramsExitNothingIsStarted) {
  InstallFixture f;
  const auto started = f.dir / "started";
  // The script leaves a file behind, which makes a start visible even though the release is not
  // the test's own child.
  f.release = "#!/bin/sh\ntouch " + started.string() + "\n";
  f.serve(Reply::text(f.release));
  ASSERT_TRUE(f.install());
  kestrune::testing::ChildProcess driver({KESTRUNE_RESTART_DRIVER, f.target.string(), "--no-exit"});
  EXPECT_EQ(driver.wait_exit(10s), 1) << "the process went on, to show the notice";
  EXPECT_NE(driver.output().find("Couldn't restart Kestrune (it has no way to end itself here)"),
            std::string::npos)
      << driver.output();
  // A release started by mistake would need a moment to create its file, so looking straight away
  // could miss it.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(started)) << "the release was started";
  // The same release with the program's exit starts and touches its file.
  kestrune::testing::ChildProcess with_exit({KESTRUNE_RESTART_DRIVER, f.target.string()});
  EXPECT_EQ(with_exit.wait_exit(10s), 0) << with_exit.output();
  bool touched = false;
  // The assignment inside the condition keeps the last answer for the expectation below and ends
  // the loop as soon as the file exists, after about 5 s at the latest.
  for (int i = 0; i < 500 && !(touched = std::filesystem::exists(started)); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(touched) << "the release with an exit never started";
}
