// The Stickers tab with its pack cards and sticker tiles: names from files,
// the import note, moves with the full order sent, renames (Enter, Escape,
// blur), moves to another pack, the two-click deletes, adding several files
// with progress and one summary, export to disk, the counts and limits, and
// the pack import with both answer forms.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "emoji_sticker_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::settings::image_media_type;
using components::settings::import_message;
using components::settings::pack_export_file_name;
using components::settings::sticker_name_from_file;
using Note = std::pair<std::string, std::string>;

// The id of a sticker also gives its shown name: id "a" is drawn as "name a". The tests therefore
// look a tile up by "name a" and expect plain "a" in paths and request bodies.
models::StickerPack pack(const std::string& id, const std::string& name, std::vector<std::string> stickers) {
  models::StickerPack p{id, name, {}};
  for (auto& s : stickers) p.stickers.push_back(models::Sticker{s, id, "name " + s, false});
  return p;
}

TEST(StickerPackNames, FileNamesTypesAndExportNames) {
  // The rules behind these rows: the part after the last dot is dropped, so "cats.2024.zip" keeps
  // "cats.2024"; dashes and underscores become spaces; the ends are trimmed; and a name with
  // nothing left becomes "sticker". The result is cut at 32 characters after the trim, not before.
  // In the last row 26 letters, 5 digits and the space make exactly 32, so the cut leaves that
  // space at the end.
  const std::pair<const char*, const char*> names[] = {
      {"my-cool_pack.zip", "my cool pack"},
      {"cats.2024.zip", "cats.2024"},
      {" party_.png", "party"},
      {".zip", "sticker"},
      {"-_.zip", "sticker"},
      {"archive", "archive"},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "abcdefghijklmnopqrstuvwxyz012345"},
      {"abcdefghijklmnopqrstuvwxyz01234 6789.png", "abcdefghijklmnopqrstuvwxyz01234 "},
  };
  for (auto [file, name] : names) EXPECT_EQ(sticker_name_from_file(file), name) << file;

  // The type is chosen by the extension alone, whatever its case. A leading dot does not start an
  // extension, so ".png" and ".." get the same fallback as a file without one or with one that is
  // not an image type.
  const std::pair<const char*, const char*> types[] = {
      {"photo.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.apng", "image/apng"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"noext", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"a.txt", "application/octet-stream"},
  };
  for (auto [file, type] : types) EXPECT_EQ(image_media_type(file), type) << file;

  // The pack name is trimmed, and each character that a file name cannot hold on common systems
  // turns into one underscore. That includes both slashes, so "../../.bashrc" stays a single file
  // name and not a path. U+202E, which reverses the text after it on screen, is spelled out so
  // that the real ending stays readable, while the trailing newline and control character are
  // dropped. A blank name falls back to "sticker-pack.zip".
  const std::pair<const char*, const char*> exports[] = {
      {"Cats", "Cats.zip"},
      {"  a|b<c>d\"e/f?g\\h*i:j  ", "a_b_c_d_e_f_g_h_i_j.zip"},
      {"../../.bashrc", ".._.._.bashrc.zip"},
      {"   ", "sticker-pack.zip"},
      {"Cats\u202Egpj.exe\n\x01", "Cats[U+202E]gpj.exe.zip"},
  };
  for (auto [name, file] : exports) EXPECT_EQ(pack_export_file_name(name), file) << name;
}

TEST(StickerPackNames, TheImportNoteCountsAndListsWhatWasSkipped) {
  // The stickers are left at their defaults because the note takes just their number from the
  // pack.
  auto imported = [](std::size_t stickers, std::vector<std::string> skipped) {
    models::StickerImport i;
    i.pack.name = "Cats";
    for (std::size_t n = 0; n < stickers; ++n) i.pack.stickers.push_back(models::Sticker{});
    i.skipped = std::move(skipped);
    return i;
  };
  // U+2068 and U+2069 around the name are Unicode isolates: they keep a name written right to left
  // from reordering the text around it. They are part of the expected string, though they cannot
  // be seen on screen.
  EXPECT_EQ(import_message(imported(1, {})), "Imported 1 sticker into \u201c\u2068Cats\u2069\u201d.");
  EXPECT_EQ(import_message(imported(0, {})), "Imported 0 stickers into \u201c\u2068Cats\u2069\u201d.");
  // At most five skipped entries are listed and the rest are counted: 7 skipped gives five names
  // and "+2 more". The two cases below sit on the edge, where 5 gets no suffix and 6 is the first
  // count that does.
  EXPECT_EQ(import_message(imported(3, {"a", "b", "c", "d", "e", "f", "g"})),
            "Imported 3 stickers into \u201c\u2068Cats\u2069\u201d. Skipped 7: a; b; c; d; e (+2 more)");
  EXPECT_EQ(import_message(imported(2, {"a", "b", "c", "d", "e"})),
            "Imported 2 stickers into \u201c\u2068Cats\u2069\u201d. Skipped 5: a; b; c; d; e");
  EXPECT_EQ(import_message(imported(2, {"a", "b", "c", "d", "e", "f"})),
            "Imported 2 stickers into \u201c\u2068Cats\u2069\u201d. Skipped 6: a; b; c; d; e (+1 more)");
}

// Fixture for the tests that drive the mounted tab. A test sets the packs and scripts the replies
// of server_, acts on dom_ as a user would, and then checks the requests sent, the note or the
// page. The lookups go by the text on the page, so they find a pack or sticker just while its name
// is drawn: not while it is being renamed, and not while its row is out of view.
class StickersTest : public EmojiStickerTest {
 protected:
  void SetUp() override { sign_in("admin"); }
  // Replaces the whole list in the store and lets the page catch up before returning. A test that
  // needs a click to land on an outdated page sets s->chat.sticker_packs itself and leaves out
  // settle().
  void packs(std::vector<models::StickerPack> list) {
    s->chat.sticker_packs.set(std::move(list));
    settle();
  }
  // Climbs two levels from the name to the card. The tiles of the pack are not inside it: they
  // stand in rows of their own after the head, so a button on a sticker has to be looked up
  // through tile().
  [[nodiscard]] ui::NodeId card(const std::string& name) const {
    const auto n = dom_.get(ui::by_class("sticker-pack-name") && ui::by_text(name));
    return dom_.parent(dom_.parent(n));
  }
  [[nodiscard]] ui::NodeId tile(const std::string& name) const {
    return dom_.parent(dom_.get(ui::by_class("sticker-admin-name") && ui::by_text(name)));
  }
  [[nodiscard]] std::vector<std::string> card_names() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("sticker-pack-name"))) out.push_back(dom_.text(n));
    return out;
  }
  [[nodiscard]] ui::NodeId pack_field() const {
    return dom_.get(ui::by_attr("placeholder", "New pack name"));
  }
  // Found by its title because its text changes: " Add" turns into progress such as " 1/3" during
  // an upload.
  [[nodiscard]] ui::NodeId add_button(ui::NodeId within = ui::kRootNode) const {
    return button_titled("Add stickers (pick several at once)", within);
  }
  // The page's report of a list view tall enough for every row the tests give.
  void tall_view() {
    dom_.fire(dom_.get(ui::by_class("sticker-pack-list")), ui::EventKind::resize, {.client_height = 20000});
  }
  // The page's report of the list dragged to row `row` (of `rows`), no row in view yet.
  void scroll_to_row(std::size_t row, std::size_t rows) {
    // A row number becomes a pixel offset through the estimated pitch: row 1000 gives scroll_top
    // 164000. At 164 a row, a view 600 high has room for three whole rows.
    dom_.fire(dom_.get(ui::by_class("sticker-pack-list")), ui::EventKind::scroll,
              {.scroll_top = static_cast<double>(row) * kRowPitch,
               .scroll_height = static_cast<double>(rows) * kRowPitch,
               .client_height = 600});
    settle();
  }
  // The names of the stickers drawn under a pack's head: the rows of tiles
  // after it, up to the next pack's.
  [[nodiscard]] std::vector<std::string> stickers_under(const std::string& pack_name) const {
    std::vector<std::string> out;
    bool under = false;
    for (auto row : dom_.child_elements(dom_.get(ui::by_class("sticker-pack-list")))) {
      // A row with a pack name is a head, and it switches collecting on or off for the rows after
      // it. Tiles drawn before the first head on the page are skipped, since the pack they belong
      // to cannot be told from the page.
      if (const auto head = dom_.find(ui::by_class("sticker-pack-name"), row)) {
        under = dom_.text(*head) == pack_name;
        continue;
      }
      if (!under) continue;
      for (auto n : dom_.find_all(ui::by_class("sticker-admin-name"), row)) out.push_back(dom_.text(n));
    }
    return out;
  }
  // The list's estimate of a row's height.
  static constexpr double kRowPitch = 164;
};

// ---- sticker tiles ----

TEST_F(StickersTest, StickerTileMovesSendTheWholeNewOrder) {
  // The space in the pack id has to be escaped in the request path, which is why the routes here
  // say p%201. With an unescaped id the requests would not match them.
  packs({pack("p 1", "Cats", {"a", "b", "c", "d"})});
  server_.route("PATCH", "/api/v1/sticker-packs/p%201/reorder", Reply::status_only(204));
  mount_stickers();
  EXPECT_TRUE(is_disabled(button_titled("Move left", tile("name a"))));
  EXPECT_FALSE(is_disabled(button_titled("Move right", tile("name a"))));
  EXPECT_TRUE(is_disabled(button_titled("Move right", tile("name d"))));
  // A single pack offers no other pack to move to.
  EXPECT_FALSE(shows("sticker-move-select"));
  // The image is not loaded from the plain API path: its source is the media proxy's URL, built
  // from the server address and that path.
  const auto image = dom_.get(ui::by_tag("img"), tile("name a"));
  EXPECT_EQ(dom_.attr(image, "src"),
            api::media_proxy::media_url(server_.address(), "/api/v1/stickers/a/image"));

  // Two quick clicks before the push send the same order twice.
  dom_.click(button_titled("Move right", tile("name c")));
  // The tab does not reorder its own list after a click; it waits for the server's push. This
  // click therefore starts from a, b, c, d again and gives a, b, d, c once more.
  dom_.click(button_titled("Move right", tile("name c")));
  ASSERT_TRUE(until([&] { return sent_count("PATCH", "/api/v1/sticker-packs/p%201/reorder") == 2; }));
  for (const auto& r : sent("PATCH", "/api/v1/sticker-packs/p%201/reorder"))
    EXPECT_EQ(body_of(r), nlohmann::json::parse(R"({"ids": ["a", "b", "d", "c"]})"));
  // Still no push has come, so this order too is worked out from a, b, c, d. The result is b, a,
  // c, d, with no trace of the accepted move of c.
  dom_.click(button_titled("Move left", tile("name b")));
  ASSERT_TRUE(until([&] { return sent_count("PATCH", "/api/v1/sticker-packs/p%201/reorder") == 3; }));
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/sticker-packs/p%201/reorder")[2]),
            nlohmann::json::parse(R"({"ids": ["b", "a", "c", "d"]})"));

  // A reply without a body gives a note made of the action and the status line. When the reply has
  // a text body, that text takes its place, as the test of the shared note line shows.
  server_.route("PATCH", "/api/v1/sticker-packs/p%201/reorder", Reply::status_only(409));
  dom_.click(button_titled("Move left", tile("name d")));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kError, "reordering failed: 409 Conflict"}));

  // A pack of one: both moves disabled.
  packs({pack("p1", "Solo", {"x"})});
  EXPECT_TRUE(is_disabled(button_titled("Move left", tile("name x"))));
  EXPECT_TRUE(is_disabled(button_titled("Move right", tile("name x"))));
}

TEST_F(StickersTest, StickerTileMovesToAnotherPackFromTheListAsItIsWhenTheMenuOpens) {
  packs({pack("p1", "Cats", {"a", "b"}), pack("p2", "Dogs", {}), pack("p3", "Birds", {})});
  server_.route("PATCH", "/api/v1/stickers/a", Reply::status_only(204));
  mount_stickers();
  // No tile holds the list of packs.
  EXPECT_FALSE(dom_.find(ui::by_tag("option")));
  EXPECT_FALSE(shows("ss-scroll-menu"));
  const auto choose = dom_.get(ui::by_class("sticker-move-select"), tile("name a"));
  EXPECT_EQ(dom_.attr(choose, "title"), "Move to another pack");
  EXPECT_EQ(dom_.text(choose), "Move\u2026");
  auto entries = [&] {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("context-item"), dom_.get(ui::by_class("ss-scroll-menu"))))
      out.push_back(dom_.text(n));
    return out;
  };
  // Another admin renames a pack after the last frame and before the click.
  s->chat.sticker_packs.set(
      {pack("p1", "Cats", {"a", "b"}), pack("p2", "Dogs", {}), pack("p3", "Parrots", {})});
  // The store has changed but the page has not been redrawn, so the clicked button belongs to the
  // old frame. The menu has to read the packs at the click, or it would still offer "Birds". Cats,
  // the pack the sticker is in, is left out of the entries.
  dom_.click(choose);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Dogs", "Parrots"}));
  // A pack that comes while the menu is open is offered too; closing sends nothing.
  packs({pack("p1", "Cats", {"a", "b"}), pack("p2", "Dogs", {}), pack("p3", "Parrots", {}),
         pack("p4", "Fish", {})});
  // The open menu follows the store as well, so "Fish" appears without closing and reopening it.
  EXPECT_EQ(entries(), (std::vector<std::string>{"Dogs", "Parrots", "Fish"}));
  dom_.click(dom_.get(ui::by_class("context-backdrop")));
  EXPECT_FALSE(shows("ss-scroll-menu"));
  dom_.click(dom_.get(ui::by_class("sticker-move-select"), tile("name a")));
  dom_.click(dom_.get(ui::by_class("context-item") && ui::by_text("Parrots")));
  EXPECT_FALSE(shows("ss-scroll-menu"));
  ASSERT_TRUE(server_.wait_for_request("PATCH", "/api/v1/stickers/a"));
  // Waiting once more after the first request gives a second one the chance to show up before the
  // count is checked.
  settle();
  ASSERT_EQ(sent_count("PATCH", "/api/v1/stickers/a"), 1u);
  // The same PATCH serves moves and renames. Both keys are sent, and the one that does not change
  // is null: the name here, pack_id in a rename.
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/stickers/a")[0]),
            nlohmann::json::parse(R"({"name": null, "pack_id": "p3"})"));
  // The tile stays where it was until the server's push moves it.
  EXPECT_EQ(stickers_under("Cats"), (std::vector<std::string>{"name a", "name b"}));
  auto moved = pack("p3", "Parrots", {});
  moved.stickers.push_back(models::Sticker{"a", "p3", "name a", false});
  // Unlike packs(), this goes the way of a server event, which carries the complete list of packs
  // as JSON. It is this event, not the 204 to the PATCH, that moves the tile.
  push("stickers_updated", {{"packs", nlohmann::json::parse(json::to_string(std::vector{
                                          pack("p1", "Cats", {"b"}), pack("p2", "Dogs", {}), moved}))}});
  EXPECT_EQ(stickers_under("Parrots"), (std::vector<std::string>{"name a"}));
  EXPECT_EQ(stickers_under("Cats"), (std::vector<std::string>{"name b"}));
  // The menu of a sticker in the moved pack leaves that pack out.
  dom_.click(dom_.get(ui::by_class("sticker-move-select"), tile("name a")));
  EXPECT_EQ(entries(), (std::vector<std::string>{"Cats", "Dogs"}));
}

TEST_F(StickersTest, StickerTileRenameCommitsOnceOnEnterOrBlur) {
  packs({pack("p1", "Cats", {"a"})});
  server_.route("PATCH", "/api/v1/stickers/a", Reply::status_only(204));
  mount_stickers();
  // Opens the name field by clicking the name and returns the input that replaces it. The lookup
  // is not limited to a tile, which works because this test has one sticker.
  auto open = [&] {
    dom_.click(dom_.get(ui::by_class("sticker-admin-name") && ui::by_attr("title", "Rename")));
    return dom_.get(ui::by_class("sticker-admin-name-input"));
  };
  // Enter, then the blur that follows: one request with the trimmed name.
  auto field = open();
  EXPECT_EQ(dom_.value(field), "name a");
  EXPECT_EQ(dom_.attr(field, "maxlength"), "32");
  dom_.input(field, "  Party  ");
  dom_.key_down(field, "Enter");
  EXPECT_FALSE(shows("sticker-admin-name-input"));
  ASSERT_TRUE(server_.wait_for_request("PATCH", "/api/v1/stickers/a"));
  settle();
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/stickers/a")[0]),
            nlohmann::json::parse(R"({"name": "Party", "pack_id": null})"));

  // Escape, unchanged, blank: nothing; a blur commits.
  field = open();
  dom_.input(field, "Other");
  dom_.key_down(field, "Escape");
  EXPECT_FALSE(shows("sticker-admin-name-input"));
  // Neither value is worth a request: "name a" is the current name, and the spaces trim to
  // nothing. The field closes in both cases.
  for (const char* typed : {"name a", "   "}) {
    field = open();
    dom_.input(field, typed);
    dom_.fire(field, ui::EventKind::blur);
    EXPECT_FALSE(shows("sticker-admin-name-input"));
  }
  field = open();
  dom_.input(field, "Blurred");
  dom_.fire(field, ui::EventKind::blur);
  // A count of two also speaks for the steps before: the Enter and this blur each sent one
  // request, and the Escape, the unchanged name and the blank one sent none.
  ASSERT_TRUE(until([&] { return sent_count("PATCH", "/api/v1/stickers/a") == 2; }));
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/stickers/a")[1])["name"], "Blurred");

  server_.route("PATCH", "/api/v1/stickers/a", Reply::status_only(400));
  field = open();
  dom_.input(field, "Bad");
  dom_.key_down(field, "Enter");
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kError, "saving failed: 400 Bad Request"}));
  EXPECT_TRUE(has_text("name a"));  // the old name until a push says otherwise
}

TEST_F(StickersTest, StickerTileDeleteTakesAConfirmation) {
  packs({pack("p1", "Cats", {"a"})});
  // The refusal gives the confirmed delete a visible end: a note to wait for, and a tile that has
  // to return to its normal state.
  server_.route("DELETE", "/api/v1/stickers/a", Reply::status_only(404));
  mount_stickers();
  // The first click sends nothing. It swaps the tile's usual buttons for the question, which is
  // why "Move left" is gone until "Keep" brings it back.
  dom_.click(button_titled("Delete sticker"));
  EXPECT_FALSE(dom_.find(ui::by_attr("title", "Move left")));
  dom_.click(button_text("Keep"));
  EXPECT_TRUE(dom_.find(ui::by_attr("title", "Move left")));
  // A request sent by mistake needs time to arrive, or the check for zero would pass too early.
  settle();
  EXPECT_EQ(sent_count("DELETE", "/api/v1/stickers/a"), 0u);
  dom_.click(button_titled("Delete sticker"));
  const auto confirm = dom_.get(ui::by_tag("button") && ui::by_text("Delete"), tile("name a"));
  EXPECT_EQ(cls_of(confirm), "ghost-btn small danger");
  dom_.click(confirm);
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kError, "Couldn't delete it: delete failed: 404 Not Found"}));
  // After the failed delete the tile offers its first button again, so the user can try once more.
  EXPECT_TRUE(dom_.find(ui::by_attr("title", "Delete sticker")));
}

// ---- pack cards ----

TEST_F(StickersTest, StickerPackCardShowsCountsAndDisablesWhatCannotBeDone) {
  packs({pack("p1", "Cats", {"a"}), pack("p2", "Empty", {}), pack("p3", "Dogs", {"b", "c"})});
  mount_stickers();
  // Cards are built just for the rows in view. Without a view this tall, card() might not find the
  // lower packs.
  tall_view();
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("sticker-pack-count"), card("Cats"))), "1 sticker");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("sticker-pack-count"), card("Empty"))), "0 stickers");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("sticker-pack-count"), card("Dogs"))), "2 stickers");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("empty-hint"), card("Empty"))), "No stickers in this pack yet.");
  EXPECT_FALSE(dom_.find(ui::by_class("empty-hint"), card("Cats")));
  // An empty pack has nothing to export, so its button is off. The move buttons depend on the
  // position instead: the first pack cannot go up and the last cannot go down.
  EXPECT_TRUE(is_disabled(button_titled("Export as .zip", card("Empty"))));
  EXPECT_FALSE(is_disabled(button_titled("Export as .zip", card("Cats"))));
  EXPECT_TRUE(is_disabled(button_titled("Move pack up", card("Cats"))));
  EXPECT_FALSE(is_disabled(button_titled("Move pack down", card("Cats"))));
  EXPECT_TRUE(is_disabled(button_titled("Move pack down", card("Dogs"))));
  // The text of this button begins with a space, as do those of the create and import buttons.
  // Lookups by text have to include it.
  EXPECT_EQ(dom_.text(add_button(card("Empty"))), " Add");

  // 200 stickers on the server: no card can add, empty ones included.
  std::vector<std::string> many;
  // The limit counts the stickers of all packs together: 1 in Cats, 0 in Empty, 198 in Dogs and 1
  // in One make 200. That is why even the empty pack cannot take another.
  for (int i = 0; i < 198; ++i) many.push_back("m" + std::to_string(i));
  packs({pack("p1", "Cats", {"a"}), pack("p2", "Empty", {}), pack("p3", "Dogs", many),
         pack("p4", "One", {"z"})});
  for (const char* name : {"Cats", "Empty", "Dogs", "One"})
    EXPECT_TRUE(is_disabled(add_button(card(name)))) << name;

  packs({pack("p1", "Solo", {"a"})});
  EXPECT_TRUE(is_disabled(button_titled("Move pack up")));
  EXPECT_TRUE(is_disabled(button_titled("Move pack down")));
}

TEST_F(StickersTest, StickerPackCardMovesRenamesAndDeletes) {
  packs({pack("p1", "Cats", {}), pack("p2", "Dogs", {}), pack("p3", "Birds", {})});
  server_.route("PATCH", "/api/v1/sticker-packs/reorder", Reply::status_only(204));
  server_.route("PATCH", "/api/v1/sticker-packs/p2", Reply::status_only(204));
  server_.route("DELETE", "/api/v1/sticker-packs/p2", Reply::status_only(204));
  mount_stickers();
  dom_.click(button_titled("Move pack down", card("Dogs")));
  ASSERT_TRUE(server_.wait_for_request("PATCH", "/api/v1/sticker-packs/reorder"));
  settle();
  // The whole order is sent, not just the moved pack: p1, p2, p3 with p2 moved down gives p1, p3,
  // p2.
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/sticker-packs/reorder")[0]),
            nlohmann::json::parse(R"({"ids": ["p1", "p3", "p2"]})"));

  // Rename: Enter then blur sends one; an unchanged name is still sent; Escape sends none.
  dom_.click(button_titled("Rename pack", card("Dogs")));
  auto field = dom_.get(ui::by_class("sticker-pack-name-input"));
  EXPECT_EQ(dom_.attr(field, "maxlength"), "48");
  EXPECT_EQ(dom_.value(field), "Dogs");
  dom_.input(field, "  Good dogs ");
  dom_.key_down(field, "Enter");
  EXPECT_FALSE(shows("sticker-pack-name-input"));
  ASSERT_TRUE(
      server_.wait_for_request("PATCH", "/api/v1/sticker-packs/p2"));  // in order, for the check below
  dom_.click(button_titled("Rename pack", card("Dogs")));
  field = dom_.get(ui::by_class("sticker-pack-name-input"));
  // Nothing was typed, yet this blur sends "Dogs". A pack's name is not compared with the old one
  // before sending, unlike a sticker's. The field opened with "Dogs" and not "Good dogs" because
  // the accepted rename shows up with a push, and none has come.
  dom_.fire(field, ui::EventKind::blur);
  dom_.click(button_titled("Rename pack", card("Dogs")));
  field = dom_.get(ui::by_class("sticker-pack-name-input"));
  // A name that trims to nothing closes the field without a request, so the second Enter adds
  // nothing to the count below.
  dom_.input(field, "   ");
  dom_.key_down(field, "Enter");
  dom_.click(button_titled("Rename pack", card("Dogs")));
  field = dom_.get(ui::by_class("sticker-pack-name-input"));
  dom_.input(field, "Never");
  dom_.key_down(field, "Escape");
  EXPECT_TRUE(dom_.find(ui::by_class("sticker-pack-name") && ui::by_text("Dogs")));
  ASSERT_TRUE(until([&] { return sent_count("PATCH", "/api/v1/sticker-packs/p2") == 2; }));
  // The condition is never true, so this runs the UI for the full 200 ms. A third rename would
  // have that long to arrive before the exact count is checked.
  rt::run_ui_until([] { return false; }, 200ms);
  const auto renames = sent("PATCH", "/api/v1/sticker-packs/p2");
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(body_of(renames[0]), nlohmann::json::parse(R"({"name": "Good dogs"})"));
  EXPECT_EQ(body_of(renames[1]), nlohmann::json::parse(R"({"name": "Dogs"})"));

  // Delete: Keep sends nothing, "Delete pack" sends the DELETE.
  dom_.click(button_titled("Delete pack and its stickers", card("Dogs")));
  dom_.click(button_text("Keep"));
  EXPECT_FALSE(dom_.find(ui::by_text("Delete pack")));
  dom_.click(button_titled("Delete pack and its stickers", card("Dogs")));
  EXPECT_EQ(cls_of(button_text("Delete pack")), "ghost-btn small danger");
  dom_.click(button_text("Delete pack"));
  EXPECT_FALSE(dom_.find(ui::by_text("Keep")));
  ASSERT_TRUE(server_.wait_for_request("DELETE", "/api/v1/sticker-packs/p2"));
  settle();
  // Dogs is still listed although the DELETE was accepted: the card goes when a push brings the
  // new list.
  EXPECT_EQ(card_names(), (std::vector<std::string>{"Cats", "Dogs", "Birds"}));
  EXPECT_FALSE(status());  // success writes no note
}

TEST_F(StickersTest, StickerPackCardMovesInTheOrderAsItIsWhenClicked) {
  packs({pack("p1", "Cats", {}), pack("p2", "Dogs", {}), pack("p3", "Birds", {})});
  server_.route("PATCH", "/api/v1/sticker-packs/reorder", Reply::status_only(204));
  mount_stickers();
  // The button is looked up before the store changes, since the click has to land on the page as
  // it was drawn.
  const auto down = button_titled("Move pack down", card("Cats"));
  // Another admin's reorder arrives after the last frame and before the click.
  s->chat.sticker_packs.set({pack("p2", "Dogs", {}), pack("p1", "Cats", {}), pack("p3", "Birds", {})});
  dom_.click(down);
  ASSERT_TRUE(server_.wait_for_request("PATCH", "/api/v1/sticker-packs/reorder"));
  // The move starts from the order in the store, p2, p1, p3, where moving p1 down gives p2, p3,
  // p1. Worked out from the drawn order p1, p2, p3, it would have sent p2, p1, p3 and so left the
  // other admin's order as it was.
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/sticker-packs/reorder")[0]),
            nlohmann::json::parse(R"({"ids": ["p2", "p3", "p1"]})"));
}

TEST_F(StickersTest, StickerPackAddingSendsFilesOneByOneWithProgressAndOneNote) {
  packs({pack("p1", "Cats", {})});
  server_.route("POST", "/api/v1/sticker-packs/p1/stickers", [](const Request& r) {
    // The first part of the form is the sticker's name, so the file big.gif, sent under the name
    // "big", is the one refused.
    auto parts = r.multipart();
    Reply reply = parts && (*parts)[0].body == "big"
                      ? Reply::text("too large", 413)
                      : Reply::json(R"({"id":"n","pack_id":"p1","name":"x","animated":false})");
    // The delay keeps each upload open long enough for the loop below to see its progress text.
    reply.delay = 200ms;
    return reply;
  });
  mount_stickers();
  dialogs_->picks =
      std::vector{write_file("photo.JPG", "J"), write_file("big.gif", "G"), write_file("my-cat", "C")};
  dom_.click(add_button());
  EXPECT_EQ(dialogs_->asked.back().kind, "open several");
  EXPECT_EQ(dialogs_->asked.back().filters,
            (std::vector<FileFilter>{{"Images", {"*.png", "*.apng", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}}));
  std::vector<std::string> shown;
  // The condition also samples the page: each time it runs, it notes the button's text if that
  // differs from the last one noted. The expected list does not begin with " Add", so the progress
  // text has to be up by the first look after the click.
  ASSERT_TRUE(until([&] {
    const std::string text = dom_.text(add_button());
    if (shown.empty() || shown.back() != text) shown.push_back(text);
    if (text != " Add") EXPECT_TRUE(is_disabled(add_button()));
    return status().has_value();
  }));
  EXPECT_EQ(shown, (std::vector<std::string>{" 1/3", " 2/3", " 3/3", " Add"}));
  // One refused file makes the whole note an error, though the other two were added. The refusal
  // does not stop the upload either, as the third file is still sent. The note gives the name of
  // the file, "big.gif", and not the sticker name "big".
  EXPECT_EQ(status(), (Note{kError, "Added 2 stickers. big.gif: too large"}));
  const auto uploads = sent("POST", "/api/v1/sticker-packs/p1/stickers");
  ASSERT_EQ(uploads.size(), 3u);
  const struct {
    const char* name;
    const char* type;
    const char* bytes;
  } expected[] = {
      {"photo", "image/jpeg", "J"}, {"big", "image/gif", "G"}, {"my cat", "application/octet-stream", "C"}};
  // Each upload has two parts, the name first and then the file. The file part is called "sticker"
  // whatever the local file is called; the user's file name survives just in the derived name, so
  // "my-cat" arrives as "my cat". Without an extension the type is the general binary one.
  for (std::size_t i = 0; i < 3; ++i) {
    auto parts = uploads[i].multipart();
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "name");
    EXPECT_EQ((*parts)[0].body, expected[i].name);
    EXPECT_EQ((*parts)[1].name, "file");
    EXPECT_EQ((*parts)[1].filename, "sticker");
    EXPECT_EQ((*parts)[1].content_type, expected[i].type);
    EXPECT_EQ((*parts)[1].body, expected[i].bytes);
  }
}

TEST_F(StickersTest, StickerPackAddingNotesEveryOutcome) {
  packs({pack("p1", "Cats", {})});
  server_.route("POST", "/api/v1/sticker-packs/p1/stickers",
                Reply::json(R"({"id":"n","pack_id":"p1","name":"x","animated":false})"));
  mount_stickers();
  // Cancelled: the earlier note stays and nothing is sent.
  dialogs_->picks = std::vector{write_file("a.png", "A")};
  dom_.click(add_button());
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kOk, "Added 1 sticker."}));
  // An unset picks stands for a cancelled dialog, which leaves everything as it was. The empty
  // vector further down stands for a dialog confirmed with no file, and that does write a note.
  dialogs_->picks.reset();
  dom_.click(add_button());
  settle();
  EXPECT_EQ(status(), (Note{kOk, "Added 1 sticker."}));
  EXPECT_EQ(sent_count("POST", "/api/v1/sticker-packs/p1/stickers"), 1u);
  // An empty selection: nothing sent, a note all the same.
  dialogs_->picks = std::vector<fs::path>{};
  dom_.click(add_button());
  ASSERT_TRUE(until([&] { return status() == Note{kOk, "Added 0 stickers."}; }));
  // Files that cannot be read are named with the reason, after the count.
  dialogs_->picks = std::vector{dir_.path() / "gone.png", dir_.path() / "gone2.png"};
  dom_.click(add_button());
  ASSERT_TRUE(until([&] { return status() && status()->first == kError; }));
  // The reason in the brackets is not spelled out here, so the test checks the text up to it.
  // Several failures are joined by "; " in a single note.
  EXPECT_TRUE(status()->second.starts_with("Added 0 stickers. gone.png: couldn't read it ("));
  EXPECT_NE(status()->second.find("; gone2.png: couldn't read it ("), std::string::npos);
  // The count stays at the one upload from the beginning: a file that cannot be read is reported
  // without a request.
  EXPECT_EQ(sent_count("POST", "/api/v1/sticker-packs/p1/stickers"), 1u);
}

TEST_F(StickersTest, StickerPackExportStreamsToTheChosenFile) {
  packs({pack("p1", "Cats: the best?", {"a"})});
  // At 65536 bytes a slice the 300000 bytes arrive in five pieces, the last one 37856 long. The
  // export has to put them together in order for the comparison below to hold.
  const std::string archive(300000, 'z');
  Reply sliced = Reply::text(archive);
  sliced.content_type = "application/zip";
  sliced.chunk_size = 65536;
  sliced.chunk_interval = 5ms;
  server_.route("GET", "/api/v1/sticker-packs/p1/export", sliced);
  mount_stickers();
  // Cancelled: nothing sent, no note.
  dom_.click(button_titled("Export as .zip"));
  settle();
  EXPECT_EQ(dialogs_->asked.back().kind, "save");
  // The colon and the question mark become underscores in the suggested file name. The note after
  // a successful export shows the pack's real name, with both characters.
  EXPECT_EQ(dialogs_->asked.back().text, "Cats_ the best_.zip");
  EXPECT_EQ(dialogs_->asked.back().filters, (std::vector<FileFilter>{{"Sticker pack", {"*.zip"}}}));
  EXPECT_EQ(sent_count("GET", "/api/v1/sticker-packs/p1/export"), 0u);
  EXPECT_FALSE(status());

  // The target already exists, so a successful export has to replace the old content completely.
  const auto target = write_file("cats.zip", "the old archive");
  dialogs_->save_to = target;
  dom_.click(button_titled("Export as .zip"));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kOk, "Exported \u201c\u2068Cats: the best?\u2069\u201d."}));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive);

  // A refused or broken export leaves the file that was there.
  write_file("cats.zip", "the old archive");
  Reply cut = sliced;
  // This reply starts out as a success and breaks off after 100000 of the 300000 bytes. The
  // failure shows up in the middle of the download, when part of the archive has already arrived.
  cut.cut_after = 100000;
  const std::pair<Reply, std::string> failures[] = {
      {Reply::status_only(404), "Couldn't export it: export failed: 404 Not Found"},
      {Reply::text("no such pack", 404), "Couldn't export it: no such pack"},
      {cut, "Couldn't export it: "},
  };
  // The route is replaced in each round, so one mounted page goes through a bare status, a refusal
  // with text and a broken download.
  for (const auto& [reply, text] : failures) {
    server_.route("GET", "/api/v1/sticker-packs/p1/export", reply);
    // A note from the round before is still on the page, so the test waits for a different one.
    // That works because no round repeats the note before it; two equal notes in a row would let
    // the wait run out.
    const auto before = status();
    dom_.click(button_titled("Export as .zip"));
    ASSERT_TRUE(until([&] { return status() != before; }));
    EXPECT_EQ(status()->first, kError);
    EXPECT_TRUE(status()->second.starts_with(text)) << status()->second;
    std::ifstream again(target, std::ios::binary);
    // The old archive has to come through every failed round, so the target may be replaced just
    // when the download is complete.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "the old archive");
  }
  // Neither the successful export nor the failed ones may leave a ".part" file in the folder.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

// ---- the tab ----

std::vector<models::StickerPack> many_packs(std::size_t packs_count, std::size_t stickers_each) {
  std::vector<models::StickerPack> out;
  for (std::size_t i = 0; i < packs_count; ++i) {
    std::vector<std::string> ids;
    // The pack's number is part of each id, so no two packs share a sticker: the first one in pack
    // 2 is "s2-0", drawn as "name s2-0".
    for (std::size_t k = 0; k < stickers_each; ++k) ids.push_back(fmt::format("s{}-{}", i, k));
    out.push_back(pack(fmt::format("p{}", i), fmt::format("Pack {}", i), ids));
  }
  return out;
}

TEST_F(StickersTest, StickersTabCountsAgainstTheLimits) {
  mount_stickers();
  EXPECT_TRUE(has_text("0 / 20 packs \u00b7 0 / 200 stickers"));
  EXPECT_EQ(hint(), "No sticker packs yet.");
  EXPECT_FALSE(shows("sticker-pack-card"));
  // With no packs the limits are far off. The button is off because no name has been typed;
  // importing needs none and is available.
  EXPECT_TRUE(is_disabled(button_text(" Create pack")));
  EXPECT_FALSE(is_disabled(button_text(" Import pack (.zip)")));
  EXPECT_EQ(dom_.attr(pack_field(), "maxlength"), "48");
  // The loop below counts the cards on the page, up to 20 of them, so the view has to be tall
  // enough for all.
  tall_view();

  // The totals are the product of both numbers: 3 packs of 13 make 39 stickers. With 20 packs
  // neither a new nor an imported one fits. With 10 packs of 20 the 200 stickers are used up,
  // which stops the import but not the creation of an empty pack.
  const struct {
    std::size_t packs;
    std::size_t each;
    const char* counts;
    bool create;
    bool import;
  } cases[] = {
      {3, 13, "3 / 20 packs \u00b7 39 / 200 stickers", true, true},
      {20, 0, "20 / 20 packs \u00b7 0 / 200 stickers", false, false},
      {10, 20, "10 / 20 packs \u00b7 200 / 200 stickers", true, false},
  };
  // With a name in the field, the create button depends on the pack limit alone in the cases
  // below.
  dom_.input(pack_field(), "New one");
  for (const auto& c : cases) {
    packs(many_packs(c.packs, c.each));
    EXPECT_TRUE(has_text(c.counts)) << c.counts;
    EXPECT_EQ(is_disabled(button_text(" Create pack")), !c.create) << c.counts;
    EXPECT_EQ(is_disabled(button_text(" Import pack (.zip)")), !c.import) << c.counts;
    EXPECT_EQ(dom_.find_all(ui::by_class("sticker-pack-card")).size(), c.packs);
    EXPECT_FALSE(hint() == "No sticker packs yet.");
  }
}

TEST_F(StickersTest, StickersTabCreatesAPackFromTheTypedName) {
  Reply created = Reply::json(R"({"id":"p9","name":"Cats","stickers":[]})");
  // The delay keeps the first create running while the second Enter and the click arrive. Both
  // have to be ignored until it is done.
  created.delay = 300ms;
  server_.route("POST", "/api/v1/sticker-packs", created);
  mount_stickers();
  // Spaces only: disabled, and Enter sends nothing.
  dom_.input(pack_field(), "   ");
  EXPECT_TRUE(is_disabled(button_text(" Create pack")));
  dom_.key_down(pack_field(), "Enter");
  settle();
  EXPECT_EQ(sent_count("POST", "/api/v1/sticker-packs"), 0u);

  // Enter and a click while the first create runs make one pack.
  dom_.input(pack_field(), "  Cats ");
  dom_.key_down(pack_field(), "Enter");
  dom_.key_down(pack_field(), "Enter");
  dom_.click(button_text(" Create pack"));
  // The field is cleared when the create succeeds, so an empty field is the sign that the reply
  // has been handled.
  ASSERT_TRUE(until([&] { return dom_.value(pack_field()).empty(); }));
  ASSERT_EQ(sent_count("POST", "/api/v1/sticker-packs"), 1u);
  EXPECT_EQ(body_of(sent("POST", "/api/v1/sticker-packs")[0]), nlohmann::json::parse(R"({"name": "Cats"})"));
  EXPECT_FALSE(status());
  // The card comes with the push.
  EXPECT_FALSE(shows("sticker-pack-card"));
  push("stickers_updated",
       {{"packs", nlohmann::json::parse(json::to_string(std::vector{pack("p9", "Cats", {})}))}});
  EXPECT_EQ(card_names(), (std::vector<std::string>{"Cats"}));

  // With 20 packs the button is disabled, yet Enter still asks; the refusal shows and the name stays.
  packs(many_packs(20, 0));
  server_.route("POST", "/api/v1/sticker-packs", Reply::text("A server holds at most 20 packs.", 400));
  dom_.input(pack_field(), "One more");
  EXPECT_TRUE(is_disabled(button_text(" Create pack")));
  // Enter does not go through the disabled button, and it does not check the pack limit itself.
  // The server decides, and its text becomes the note.
  dom_.key_down(pack_field(), "Enter");
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kError, "A server holds at most 20 packs."}));
  // A refusal keeps the typed name, so the two attempts below can send it again with nothing
  // typed.
  EXPECT_EQ(dom_.value(pack_field()), "One more");
  server_.route("POST", "/api/v1/sticker-packs", Reply::status_only(500));
  dom_.key_down(pack_field(), "Enter");
  ASSERT_TRUE(until([&] {
    return status() == Note{kError, "creating the pack failed: 500 Internal Server Error"};
  }));
  // A successful create removes the earlier note.
  server_.route("POST", "/api/v1/sticker-packs",
                Reply::json(R"({"id":"q","name":"One more","stickers":[]})"));
  dom_.key_down(pack_field(), "Enter");
  // Success writes no note of its own; it takes the old error away and then leaves the field
  // empty.
  ASSERT_TRUE(until([&] { return !status().has_value(); }));
  EXPECT_EQ(dom_.value(pack_field()), "");
}

TEST_F(StickersTest, StickersTabImportsAnArchiveUnderItsFileName) {
  // The space after \x04 matters: a hex escape takes in every hex digit that follows, so
  // "\x04archive" would read the "a" as part of the number.
  const auto zip = write_file("my-cool_pack.zip", std::string("PK\x03\x04 archive"));
  // The answer comes in its object form, with a key "extra" that has no use here. An additional
  // key must not make decoding fail.
  Reply answer = Reply::json(R"({"pack":{"id":"p1","name":"my cool pack","stickers":[
      {"id":"a","pack_id":"p1","name":"a","animated":false}]},"skipped":[],"extra":1})");
  answer.delay = 300ms;
  server_.route("POST", "/api/v1/sticker-packs/import", answer);
  mount_stickers();
  // Cancelled: nothing changes.
  dom_.click(button_text(" Import pack (.zip)"));
  settle();
  EXPECT_EQ(dialogs_->asked.back().filters, (std::vector<FileFilter>{{"Sticker pack", {"*.zip"}}}));
  EXPECT_EQ(dialogs_->asked.back().kind, "open");
  EXPECT_EQ(sent_count("POST", "/api/v1/sticker-packs/import"), 0u);
  EXPECT_TRUE(dom_.find(ui::by_text(" Import pack (.zip)")));

  dialogs_->pick = zip;
  dom_.click(button_text(" Import pack (.zip)"));
  // The button changes with the click itself, before the delayed answer arrives, so a second
  // import cannot be started from it.
  EXPECT_TRUE(is_disabled(button_text(" Importing\u2026")));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kOk, "Imported 1 sticker into \u201c\u2068my cool pack\u2069\u201d."}));
  EXPECT_TRUE(dom_.find(ui::by_text(" Import pack (.zip)")));
  const auto request = sent("POST", "/api/v1/sticker-packs/import").at(0);
  auto parts = request.multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "name");
  // The pack's name comes from the archive's file name by the same rules as in the table at the
  // top. The file part itself is called "pack.zip" whatever the user's file is called.
  EXPECT_EQ((*parts)[0].body, "my cool pack");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "pack.zip");
  EXPECT_EQ((*parts)[1].content_type, "application/zip");
  EXPECT_EQ((*parts)[1].body, std::string("PK\x03\x04 archive"));

  // The answer may also be an array with the pack first and the skipped entries second, and the
  // second may be left out. A 413 gets the tab's own text about the size in place of the server's;
  // other refusals show the server's text, or the status line if there is none. An answer without
  // a pack in it, "[]" or an object with just "skipped", counts as undecodable.
  const std::pair<Reply, Note> outcomes[] = {
      {Reply::json(R"([{"id":"p1","name":"Cats","stickers":[]},["a","b","c","d","e","f"]])"),
       {kOk, "Imported 0 stickers into \u201c\u2068Cats\u2069\u201d. Skipped 6: a; b; c; d; e (+1 more)"}},
      {Reply::json(R"([{"id":"p1","name":"Cats","stickers":[]}])"),
       {kOk, "Imported 0 stickers into \u201c\u2068Cats\u2069\u201d."}},
      {Reply::text("the zip holds no images", 413), {kError, "That zip is too large (64 MB max)."}},
      {Reply::text("not a zip", 400), {kError, "not a zip"}},
      {Reply::status_only(400), {kError, "import failed: 400 Bad Request"}},
      {Reply::json("[]"), {kError, "error decoding response body"}},
      {Reply::json(R"({"skipped":[]})"), {kError, "error decoding response body"}},
  };
  for (const auto& [reply, note] : outcomes) {
    server_.route("POST", "/api/v1/sticker-packs/import", reply);
    // The last two rounds end in the same note, so a changed note cannot serve as the signal. The
    // test waits for one more request, and then for the " Importing…" text to go, which shows that
    // the answer to that request has been handled.
    const auto count = sent_count("POST", "/api/v1/sticker-packs/import");
    dom_.click(button_text(" Import pack (.zip)"));
    ASSERT_TRUE(until([&] {
      return sent_count("POST", "/api/v1/sticker-packs/import") > count && status().has_value() &&
             !dom_.find(ui::by_text(" Importing\u2026"));
    }));
    EXPECT_EQ(status(), note) << note.second;
  }
}

TEST_F(StickersTest, StickersTabRefusesAnArchiveTooLargeBeforeReadingIt) {
  const auto big = dir_.path() / "huge.zip";
  { std::ofstream(big, std::ios::binary).put('P'); }
  // The file is stretched from one byte to 67108865, one more than the 64 MB limit of 67108864,
  // without writing that much data. It is the smallest size that has to be refused.
  fs::resize_file(big, (64u << 20) + 1);
  dialogs_->pick = big;
  mount_stickers();
  dom_.click(button_text(" Import pack (.zip)"));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kError, "That zip is too large (64 MB max)."}));
  // The size is checked on this side: the note has the same text as for a 413, but no request was
  // made.
  EXPECT_EQ(sent_count("POST", "/api/v1/sticker-packs/import"), 0u);
  dialogs_->pick = dir_.path() / "missing.zip";
  dom_.click(button_text(" Import pack (.zip)"));
  ASSERT_TRUE(until([&] { return status() && status()->second.starts_with("Couldn't read that file: "); }));
}

TEST_F(StickersTest, StickersTabNotesFromCardsAndTilesShareOneLine) {
  packs({pack("p1", "Cats", {"a"}), pack("p2", "Dogs", {"b"})});
  server_.route("DELETE", "/api/v1/stickers/a", Reply::text("sticker a is in use", 409));
  server_.route("PATCH", "/api/v1/sticker-packs/reorder", Reply::text("order refused", 409));
  mount_stickers();
  dom_.click(button_titled("Delete sticker", tile("name a")));
  dom_.click(button_text("Delete"));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kError, "Couldn't delete it: sticker a is in use"}));
  dom_.click(button_titled("Move pack down", card("Cats")));
  ASSERT_TRUE(until([&] { return status() == Note{kError, "order refused"}; }));
  // The error from a sticker tile and the one from a pack card use the same line. The later note
  // replaces the earlier one and is not added below it.
  EXPECT_EQ(dom_.find_all(ui::by_class("settings-msg")).size(), 1u);
  // A push that reorders the packs keeps each card with its pack.
  dom_.click(button_titled("Rename pack", card("Dogs")));
  push("stickers_updated", {{"packs", nlohmann::json::parse(json::to_string(std::vector{
                                          pack("p2", "Dogs", {"b"}), pack("p1", "Cats", {"a"})}))}});
  EXPECT_TRUE(shows("sticker-pack-name-input"));
  EXPECT_EQ(card_names(), (std::vector<std::string>{"Cats"}));  // Dogs is being renamed
  EXPECT_EQ(dom_.find_all(ui::by_class("sticker-pack-card")).size(), 2u);
}

// A pack of 5,000 stickers and a small one after it: 1,000 rows of tiles
// under the first head, then the second head and its one row.
TEST_F(StickersTest, StickersTabBuildsTheTilesInViewOfAPackOfThousands) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(fmt::format("s{}", i));
  auto big = pack("p1", "Big", ids);
  packs({big, pack("p2", "Small", {"x"})});
  const std::size_t rows = 1 + 1000 + 1 + 1;
  server_.route("PATCH", "/api/v1/sticker-packs/p1/reorder", Reply::status_only(204));
  server_.route("PATCH", "/api/v1/stickers/s4995", Reply::status_only(204));
  Reply added = Reply::json(R"({"id":"n","pack_id":"p2","name":"x","animated":false})");
  added.delay = 300ms;
  server_.route("POST", "/api/v1/sticker-packs/p2/stickers", added);
  mount_stickers();
  auto built = [&] { return dom_.find_all(ui::by_class("sticker-admin-tile")).size(); };
  // The bounds are wide because the number of rows built around the view is not fixed here.
  // Between 10 and 200 tiles is enough to tell a part of the list from the whole pack of 5,000.
  EXPECT_GT(built(), 10u);
  EXPECT_LT(built(), 200u) << "every sticker of the pack is on the page";
  EXPECT_TRUE(dom_.find(ui::by_text("name s0")));
  EXPECT_FALSE(dom_.find(ui::by_text("name s4999")));
  // The totals come from the store and not from the tiles on the page. They are shown as they are,
  // even far above the limit.
  EXPECT_TRUE(has_text("2 / 20 packs \u00b7 5001 / 200 stickers"));

  // Row 0 is the first head and rows 1 to 1000 hold the tiles, five to a row. Row 1000 is
  // therefore the last one of the big pack, s4995 to s4999, followed by the second head and its
  // one row.
  scroll_to_row(1000, rows);
  EXPECT_LT(built(), 200u);
  EXPECT_FALSE(dom_.find(ui::by_text("name s0")));
  ASSERT_TRUE(dom_.find(ui::by_text("name s4999")));
  EXPECT_TRUE(is_disabled(button_titled("Move right", tile("name s4999"))));
  EXPECT_EQ(stickers_under("Small"), (std::vector<std::string>{"name x"}));
  dom_.click(button_titled("Move left", tile("name s4999")));
  ASSERT_TRUE(server_.wait_for_request("PATCH", "/api/v1/sticker-packs/p1/reorder"));
  const auto order = body_of(sent("PATCH", "/api/v1/sticker-packs/p1/reorder")[0])["ids"];
  // Just a few tiles exist on the page, yet the request has to name all 5,000 ids. An order taken
  // from the drawn tiles would leave out most of the pack.
  ASSERT_EQ(order.size(), 5000u);
  EXPECT_EQ(order[4998], "s4999");
  EXPECT_EQ(order[4999], "s4998");

  // A name field stays open, with what was typed, when a push moves its
  // tile into the row above.
  dom_.click(dom_.get(ui::by_class("sticker-admin-name") && ui::by_text("name s4995")));
  dom_.input(dom_.get(ui::by_class("sticker-admin-name-input")), "Kept");
  // Without s0 every sticker moves up by one place. s4995 was the first tile in row 1000 and
  // becomes the last one in row 999, so its tile changes rows while the name field is open.
  big.stickers.erase(big.stickers.begin());
  packs({big, pack("p2", "Small", {"x"})});
  // The field is looked up again because its tile now stands in another row; what counts is that
  // the typed text is still there.
  const auto field = dom_.get(ui::by_class("sticker-admin-name-input"));
  EXPECT_EQ(dom_.value(field), "Kept");
  dom_.key_down(field, "Enter");
  ASSERT_TRUE(server_.wait_for_request("PATCH", "/api/v1/stickers/s4995"));
  EXPECT_EQ(body_of(sent("PATCH", "/api/v1/stickers/s4995")[0]),
            nlohmann::json::parse(R"({"name": "Kept", "pack_id": null})"));
}

TEST_F(StickersTest, StickersTabKeepsAnUploadGoingWhenItsPackLeavesTheView) {
  // 30 packs are more than the tab lets a user create, but that limit does not affect adding. The
  // 150 stickers are under 200, so the Add button works.
  packs(many_packs(30, 5));  // two rows a pack
  Reply added = Reply::json(R"({"id":"n","pack_id":"p0","name":"x","animated":false})");
  added.delay = 300ms;
  server_.route("POST", "/api/v1/sticker-packs/p0/stickers", added);
  mount_stickers();
  dialogs_->picks = std::vector{write_file("a.png", "A")};
  dom_.click(add_button(card("Pack 0")));
  // The upload has to be under way before the list is scrolled, and the progress text shows that
  // it is. The delayed reply leaves the time to scroll.
  ASSERT_TRUE(until([&] { return dom_.text(add_button(card("Pack 0"))) == " 1/1"; }));
  scroll_to_row(59, 60);
  // The rest of the test means something just if the card is really gone from the page, so it
  // stops here if it is not.
  ASSERT_FALSE(dom_.find(ui::by_text("Pack 0")));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (Note{kOk, "Added 1 sticker."}));
  EXPECT_EQ(sent_count("POST", "/api/v1/sticker-packs/p0/stickers"), 1u);
  // Back in view, its Add button is free again.
  scroll_to_row(0, 60);
  // The upload ended while the card was not on the page. When the card is built again it has to
  // show the present state, not the " 1/1" it had when it left.
  EXPECT_EQ(dom_.text(add_button(card("Pack 0"))), " Add");
}

TEST_F(StickersTest, StickersTabWithoutASignInDoesNothing) {
  packs({pack("p1", "Cats", {"a", "b"}), pack("p2", "Dogs", {})});
  // Every dialog has an answer ready. An action that got as far as a dialog would go on from
  // there, and could not pass for a cancelled one.
  dialogs_->pick = write_file("p.zip", "PK");
  dialogs_->picks = std::vector{write_file("a.png", "A")};
  dialogs_->save_to = dir_.path() / "out.zip";
  mount_stickers();
  // The sign-in goes away after the tab is mounted, so the cards and buttons are still there to be
  // clicked with no server behind them.
  s->server.servers.set({});
  settle();
  dom_.input(pack_field(), "New");
  dom_.click(button_text(" Create pack"));
  dom_.click(button_text(" Import pack (.zip)"));
  dom_.click(add_button(card("Cats")));
  dom_.click(button_titled("Export as .zip", card("Cats")));
  dom_.click(button_titled("Move pack down", card("Cats")));
  dom_.click(button_titled("Move right", tile("name a")));
  dom_.click(button_titled("Rename pack", card("Cats")));
  dom_.key_down(dom_.get(ui::by_class("sticker-pack-name-input")), "Enter");
  EXPECT_FALSE(shows("sticker-pack-name-input"));  // the edit still ends
  settle();
  // The import, add and export actions have to stop before they open a dialog, not after the user
  // has picked a file.
  EXPECT_TRUE(dialogs_->asked.empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(status());
}

}  // namespace
}  // namespace kestrune::testing
