// Now playing: which player is chosen, how cover art becomes a small JPEG
// (and which files and images are refused), and what the watcher sends as
// fake MPRIS players on a private session bus play, pause, change and leave.

#include "screenshare/now_playing.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "base/base64.hpp"
#include "support/fake_mpris.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::screenshare::now_playing {
namespace {

using namespace std::chrono_literals;
using testing::FakeMprisPlayer;

PlayerReading reading(bool playing, std::string key, std::string title) {
  PlayerReading r;
  r.playing = playing;
  r.match_key = std::move(key);
  r.track.title = std::move(title);
  return r;
}

TEST(NowPlayingPick, PrefersTheSharedPlayerElseTheLastPlaying) {
  struct Case {
    const char* name;
    std::vector<PlayerReading> players;
    std::string source;
    std::optional<std::string> chosen;  // title
  };
  // A player matches when its key contains the source name or the source name contains its key:
  // "firefox" lies in "firefox mozilla firefox", while "spotify spotify" lies in "spotify spotify
  // premium". Among several matches, or with none, the last playing one wins; paused players are
  // ruled out beforehand.
  const Case cases[] = {
      {"matching player listed second",
       {reading(true, "spotify spotify", "S"), reading(true, "firefox mozilla firefox", "F")},
       "firefox",
       "F"},
      {"matching player listed first",
       {reading(true, "firefox mozilla firefox", "F"), reading(true, "spotify spotify", "S")},
       "firefox",
       "F"},
      {"no source name: the later one",
       {reading(true, "spotify spotify", "S"), reading(true, "vlc vlc media player", "V")},
       "",
       "V"},
      {"no match: the later one",
       {reading(true, "spotify spotify", "S"), reading(true, "vlc vlc media player", "V")},
       "mpv",
       "V"},
      {"the source holds the key",
       {reading(true, "spotify spotify", "S"), reading(true, "vlc vlc", "V")},
       "spotify spotify premium",
       "S"},
      {"two matches: the later one",
       {reading(true, "firefox a", "A"), reading(true, "firefox b", "B"), reading(true, "vlc vlc", "V")},
       "firefox",
       "B"},
      {"a paused match is never chosen",
       {reading(false, "firefox mozilla firefox", "F"), reading(true, "spotify spotify", "S")},
       "firefox",
       "S"},
      {"nothing plays", {reading(false, "spotify spotify", "S")}, "spotify", std::nullopt},
      {"no players", {}, "spotify", std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = pick(c.players, c.source);
    EXPECT_EQ(chosen ? std::optional(chosen->title) : std::nullopt, c.chosen) << c.name;
  }
}

TEST(NowPlayingPick, ShortNameIsTheFirstPartAfterThePrefix) {
  // The instance part of a bus name is dropped, so each instance of a player gets the same name.
  // The bare prefix gives an empty name rather than an error.
  EXPECT_EQ(short_name("org.mpris.MediaPlayer2.vlc.instance123"), "vlc");
  EXPECT_EQ(short_name("org.mpris.MediaPlayer2.spotify"), "spotify");
  EXPECT_EQ(short_name("org.mpris.MediaPlayer2."), "");
}

TEST(NowPlayingPick, MessageCarriesEveryKeyWithNulls) {
  models::NowPlaying track{
      .player = "VLC", .title = "Song", .artist = std::nullopt, .album = "LP", .art = {}};
  // Parsed JSON compares without regard to key order, but a key left out is not equal to a key
  // holding null, so the test fails if an absent artist or art is just omitted.
  EXPECT_EQ(set_now_playing("prod-1", track),
            nlohmann::json::parse(R"({"action": "set_now_playing", "producer_id": "prod-1",
              "track": {"player": "VLC", "title": "Song", "artist": null, "album": "LP", "art": null}})"));
  EXPECT_EQ(
      set_now_playing("prod-1", std::nullopt),
      nlohmann::json::parse(R"({"action": "set_now_playing", "producer_id": "prod-1", "track": null})"));
}

// ---------------------------------------------------------------------------
// Cover art

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

GdkPixbuf* solid(int width, int height, bool alpha = false) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  // The fill value is read as 0xRRGGBBAA, so both are the same colour, the first about half
  // transparent with an alpha of 0x80.
  gdk_pixbuf_fill(p, alpha ? 0x20c04080 : 0x20c040ff);
  return p;
}

std::string png_bytes(int width, int height, bool alpha = false) {
  GdkPixbuf* p = solid(width, height, alpha);
  gchar* data = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &data, &length, "png", nullptr, nullptr));
  // The length is passed on because PNG data contains zero bytes, at which a plain C string would
  // end.
  std::string out(data, length);
  g_free(data);
  g_object_unref(p);
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read back at once.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The size of a JPEG data URL's picture; none when it is not one.
std::optional<Size> jpeg_size(const std::optional<std::string>& url) {
  constexpr std::string_view prefix = "data:image/jpeg;base64,";
  if (!url || !url->starts_with(prefix)) return std::nullopt;
  auto bytes = base::base64::decode_strict(std::string_view(*url).substr(prefix.size()));
  // A JPEG opens with 0xff 0xd8, so the check looks at the bytes and does not rely on the type
  // named in the URL. The casts keep a byte of 0xff from reading as -1 where char is signed.
  if (!bytes || bytes->size() < 3 || static_cast<unsigned char>((*bytes)[0]) != 0xff ||
      static_cast<unsigned char>((*bytes)[1]) != 0xd8)
    return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<Size> size;
  // The pixbuf belongs to the loader, so it is not unreffed here, and its size has to be copied
  // out before the loader goes.
  if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) {
    size = Size{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)};
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(p));
  }
  g_object_unref(loader);
  return size;
}

class NowPlayingArt : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::optional<ArtCache> cache;
  std::optional<std::string> convert(const std::string& url) { return convert_art(url, cache); }
};

TEST_F(NowPlayingArt, ImagesFitTheSquareFromFilesAndBytes) {
  write_file(dir / "cover art.png", png_bytes(48, 32));
  write_file(dir / "wide.png", png_bytes(1000, 10));
  write_file(dir / "alpha.png", png_bytes(300, 300, true));
  write_file(dir / "largest.png", png_bytes(4096, 8));
  const std::string folder = dir.path().string();
  struct Case {
    std::string url;
    std::optional<Size> size;
  };
  // The longer side becomes 96 and the other follows in proportion, enlarging small pictures too:
  // 48 x 32 doubles to 96 x 64, and 10 x 20 becomes 48 x 96. A side does not drop below 1: 4096 x
  // 8 would give 96 x 0.19 and comes out as 96 x 1.
  const Case cases[] = {
      {"file://" + folder + "/cover%20art.png", Size{96, 64}},
      {"file://" + folder + "/cover%20art%2epng", Size{96, 64}},  // either case of hex digit, any byte
      {folder + "/cover art.png", Size{96, 64}},
      {folder + "/wide.png", Size{96, 1}},
      {folder + "/alpha.png", Size{96, 96}},
      {folder + "/largest.png", Size{96, 1}},
      {"bytes:" + base::base64::encode(png_bytes(10, 20)), Size{48, 96}},
  };
  for (const auto& c : cases) EXPECT_EQ(jpeg_size(convert(c.url)), c.size) << c.url;
}

TEST_F(NowPlayingArt, WebAddressesAndRefusedSources) {
  const std::string folder = dir.path().string();
  write_file(dir / "huge.png", png_bytes(4097, 2));
  write_file(dir / "tall.png", png_bytes(2, 4097));
  write_file(dir / "text.png", "not an image");
  // This picture is valid, so a path cut short at the %00 in the list below would find it and
  // yield a result, and the test would fail.
  write_file(dir / "cover.png", png_bytes(8, 8));
  // A readable image padded past 10 MiB.
  write_file(dir / "big.png", png_bytes(8, 8) + std::string(kMaxArtFileBytes, '\0'));
  // Opening a pipe for reading normally blocks until a writer comes, and none comes here, so a
  // conversion that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.png");

  EXPECT_EQ(convert("https://img.example/a.jpg"), "https://img.example/a.jpg");
  EXPECT_FALSE(cache) << "web addresses leave the cache alone";
  const std::string refused[] = {
      "http://img.example/a.jpg",  // read as a local path
      folder + "/missing.png",
      folder + "/huge.png",
      folder + "/tall.png",
      folder + "/text.png",
      folder + "/big.png",
      folder + "/pipe.png",  // never waits for a writer
      folder + "/folder.png",
      folder + "/cover.png%00.txt",  // would read cover.png
      "bytes:not base64!",
      "bytes:" + base::base64::encode(std::string("plain text")),
      "bytes:" + base::base64::encode(png_bytes(4097, 1)),
  };
  for (const auto& url : refused) EXPECT_EQ(convert(url), std::nullopt) << url;
}

TEST_F(NowPlayingArt, TheLastConversionIsRememberedFailuresIncluded) {
  const auto path = dir / "late.png";
  const std::string url = path.string();
  EXPECT_EQ(convert(url), std::nullopt);
  write_file(path, png_bytes(20, 20));
  EXPECT_EQ(convert(url), std::nullopt) << "the failure is remembered for its address";
  write_file(dir / "other.png", png_bytes(20, 20));
  // The cache remembers one address, so converting another pushes out the failure kept for
  // late.png. The next call then reads that file, which exists by now.
  EXPECT_TRUE(jpeg_size(convert((dir / "other.png").string())));
  EXPECT_EQ(jpeg_size(convert(url)), (Size{96, 96}));
  std::filesystem::remove(path);
  EXPECT_EQ(jpeg_size(convert(url)), (Size{96, 96})) << "a remembered result is not read again";
}

// ---------------------------------------------------------------------------
// Players on the bus

class NowPlayingBus : public ::testing::Test {
 protected:
  NowPlayingBus() {
    auto [tx, rx] = rt::unbounded<std::string>();
    ws_tx.emplace(std::move(tx));
    ws_rx.emplace(std::move(rx));
  }
  // Empties the queue, so each call returns just the messages that came since the call before. The
  // tests rely on this when they compare against a single message.
  std::vector<nlohmann::json> sent() {
    std::vector<nlohmann::json> out;
    while (auto text = ws_rx->try_recv()) out.push_back(nlohmann::json::parse(*text));
    return out;
  }
  static FakeMprisPlayer::Track track(std::string title) {
    return {.title = std::move(title), .artists = {"A", "B"}, .album = "LP", .art_url = "https://art/1.jpg"};
  }
  static nlohmann::json message(const nlohmann::json& track) {
    return {{"action", "set_now_playing"}, {"producer_id", "audio-1"}, {"track", track}};
  }

  testing::SessionBus bus;
  std::optional<rt::Sender<std::string>> ws_tx;
  std::optional<rt::Receiver<std::string>> ws_rx;
};

TEST_F(NowPlayingBus, SendsEachChangeOnceAndNullWhenPlayingStops) {
  // poll() is called by hand, so the test decides when each reading happens and needs no waiting.
  // A message goes out when the reading differs from the last one sent; having sent nothing yet
  // counts as equal to no player.
  Watcher watcher(ws_tx, "audio-1", "Spotify");
  watcher.poll();
  watcher.poll();
  EXPECT_TRUE(sent().empty()) << "no player: nothing is ever sent";

  FakeMprisPlayer spotify("spotify", "Spotify", "Playing", track("One"));
  ASSERT_TRUE(spotify.ok());
  const nlohmann::json one = {{"player", "Spotify"},
                              {"title", "One"},
                              {"artist", "A, B"},
                              {"album", "LP"},
                              {"art", "https://art/1.jpg"}};
  watcher.poll();
  watcher.poll();
  watcher.poll();
  EXPECT_EQ(sent(), std::vector{message(one)}) << "the same track is sent once";

  spotify.set_status("Paused");
  watcher.poll();
  // A paused player counts as no track, and the second poll finds no change, so two polls yield
  // one null message.
  watcher.poll();
  EXPECT_EQ(sent(), std::vector{message(nullptr)});

  spotify.set_status("Playing");
  watcher.poll();
  EXPECT_EQ(sent(), std::vector{message(one)});

  auto new_art = track("One");
  new_art.art_url = "https://art/2.jpg";
  spotify.set_track(new_art);
  watcher.poll();
  auto with_new_art = one;
  with_new_art["art"] = "https://art/2.jpg";
  EXPECT_EQ(sent(), std::vector{message(with_new_art)}) << "a new art address alone is a change";
}

TEST_F(NowPlayingBus, APlayerLeavingTheBusEndsTheTrack) {
  testing::TempDir dir;
  GdkPixbuf* cover = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 300, 200);
  gdk_pixbuf_fill(cover, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(cover, (dir / "cover.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(cover);
  Watcher watcher(ws_tx, "audio-1", std::nullopt);
  {
    auto clip = track("Clip");
    clip.art_url = "file://" + (dir / "cover.png").string();
    FakeMprisPlayer vlc("vlc.instance123", std::nullopt, "Playing", clip);
    ASSERT_TRUE(vlc.ok());
    watcher.poll();
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["track"]["player"], "vlc") << "no identity: the short name";
    EXPECT_TRUE(got[0]["track"]["art"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    watcher.poll();
    EXPECT_TRUE(sent().empty()) << "the converted art compares equal from poll to poll";
  }
  // The player was destroyed at the closing brace and its name has left the bus, so this poll
  // finds nobody playing and has to send the null.
  watcher.poll();
  EXPECT_EQ(sent(), std::vector{message(nullptr)});
}

TEST_F(NowPlayingBus, ReadsPlayersByTheirMetadataAndPrefersTheSharedOne) {
  FakeMprisPlayer spotify("spotify", "Spotify", "Playing", track("Spotify song"));
  FakeMprisPlayer firefox("firefox.instance_1_2", "Mozilla Firefox", "Playing", track("Video"));
  // This title is only spaces, the next player has no title, and broken has unreadable metadata,
  // so these three must not appear among the readings.
  FakeMprisPlayer blank("blank", "Blank", "Playing", track("   "));
  FakeMprisPlayer untitled("untitled", "Untitled", "Playing",
                           {.title = {}, .artists = {}, .album = {}, .art_url = {}});
  FakeMprisPlayer odd_artist("odd", "Odd", "Playing", track("x"));
  // The artist list is an array of variants, not of strings, and the album is a number. Fields of
  // the wrong type are left empty one by one, so the title is enough to keep this player among the
  // readings.
  odd_artist.set_metadata_text(
      "{'xesam:title': <'Odd song'>, 'xesam:artist': <[<'A'>, <5>]>, 'xesam:album': <7>}");
  FakeMprisPlayer broken("broken", "Broken", "Playing", track("y"));
  broken.break_metadata();
  for (auto* p : {&spotify, &firefox, &blank, &untitled, &odd_artist, &broken}) ASSERT_TRUE(p->ok());

  // Readings, in whatever order the bus lists the names.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  std::map<std::string, PlayerReading> by_title;
  for (auto& r : read_players(connection)) by_title.emplace(r.track.title, r);
  g_object_unref(connection);
  ASSERT_EQ(by_title.size(), 3u) << "blank, missing and unreadable metadata leave a player out";
  // The key is the short name and the identity in lower case, joined by a space:
  // "firefox.instance_1_2" gives "firefox" and "Mozilla Firefox" gives "mozilla firefox".
  EXPECT_EQ(by_title["Video"].match_key, "firefox mozilla firefox");
  EXPECT_EQ(by_title["Spotify song"].match_key, "spotify spotify");
  EXPECT_EQ(by_title["Spotify song"].track.artist, "A, B");
  const auto& odd = by_title["Odd song"];
  EXPECT_EQ(odd.track.artist, std::nullopt) << "a list holding a number is no artist";
  EXPECT_EQ(odd.track.album, std::nullopt);
  EXPECT_EQ(odd.track.art, std::nullopt);
  EXPECT_TRUE(odd.playing);

  // Three readable players are playing at this point. "Firefox" has a capital while the keys are
  // in lower case, so the match has to ignore case to settle on the video.
  Watcher watcher(ws_tx, "audio-1", "Firefox");
  watcher.poll();
  auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["track"]["title"], "Video");
  EXPECT_EQ(got[0]["track"]["player"], "Mozilla Firefox");
  EXPECT_TRUE(read_players(nullptr).empty());
}

TEST_F(NowPlayingBus, TheThreadPollsEveryTwoSecondsUntilStopped) {
  FakeMprisPlayer spotify("spotify", "Spotify", "Playing", track("One"));
  ASSERT_TRUE(spotify.ok());
  auto [stop_tx, stop_rx] = rt::unbounded<std::monostate>();
  const auto started = std::chrono::steady_clock::now();
  // ws_tx is copied into the arguments, so the fixture still has a sender for the second watcher.
  watch({ws_tx, "audio-1", std::nullopt, std::move(stop_rx)});
  // Looks at the queue every 10 ms until a message comes or the limit passes. A limit of 1500 ms
  // is below the 2 s interval, so it takes an immediate first poll to meet it; 2500 ms is above
  // the interval, so a watcher still running would be caught.
  auto next = [&](std::chrono::milliseconds limit) -> std::optional<nlohmann::json> {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto text = ws_rx->try_recv()) return nlohmann::json::parse(*text);
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  };
  auto first = next(1500ms);
  ASSERT_TRUE(first) << "the first poll runs at once";
  EXPECT_EQ((*first)["track"]["title"], "One");
  spotify.set_track(track("Two"));
  auto second = next(3s);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["track"]["title"], "Two");
  // The bound leaves 100 ms of slack on the 2 s interval. Since started was taken before watch(),
  // a slow start of the thread can only lengthen the measured time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
  stop_tx.send({});
  spotify.set_track(track("Three"));
  EXPECT_FALSE(next(2500ms)) << "a stopped watcher sends nothing more";

  // The stop queue's sender gone before the first poll: that poll still sends, and nothing follows.
  auto [gone_tx, gone_rx] = rt::unbounded<std::monostate>();
  { [[maybe_unused]] auto gone = std::move(gone_tx); }
  watch({ws_tx, "audio-1", std::nullopt, std::move(gone_rx)});
  // "Three" was set after the first watcher had been told to stop, so this message must come from
  // the new one.
  auto last = next(1500ms);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["track"]["title"], "Three");
  spotify.set_track(track("Four"));
  EXPECT_FALSE(next(2500ms));
}

}  // namespace
}  // namespace kestrune::screenshare::now_playing
