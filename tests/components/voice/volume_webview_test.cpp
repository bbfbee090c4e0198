// The member volume popover in the real window against the seeded test
// server: resting on the row of the member who shares a screen in Lounge
// brings the hover card with the stream's JPEG preview; a right click on the
// row opens the popover with the stream panel beside the volume controls
// (screenshot volume_popover.png in the build tree); "Disconnect from Voice"
// takes the member out of the call and the stream ends with it.
#include <iostream>

#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The voice row of the sharer, found by name in the page.
std::string row_of(const std::string& name) {
  return "const row = [...document.querySelectorAll('.voice-member')].find(r => "
         "r.querySelector('.voice-member-name')?.textContent === " +
         ui::Json(name).dump() + ");";
}

class VolumeWebview : public SeededAppTest {};

TEST_F(VolumeWebview, PopoverAndHoverCardOnAStreamingMember) {
  const auto world = server().world();
  ASSERT_EQ(world.streams.size(), 1u);
  const std::string sharer = world.user(world.streams[0].peer_id)->username;
  const std::string find = row_of(sharer);

  auto live = page_until(find + " return !!row?.querySelector('.live-badge');",
                         [](const ui::Json& v) { return v.get<bool>(); });
  ASSERT_TRUE(live && live->get<bool>()) << "the sharer's row has no LIVE badge";

  // The pointer rests on the row: the hover card comes after 400 ms with the preview.
  const std::string preview_of =
      "const img = document.querySelector(SEL + ' .stream-panel-preview img');"
      " return img && img.complete ? {src: img.getAttribute('src').slice(0, 23), width: img.naturalWidth,"
      " title: document.querySelector(SEL + ' .stream-panel-title').textContent} : null;";
  auto with = [](std::string script, const std::string& sel) {
    for (auto at = script.find("SEL"); at != std::string::npos; at = script.find("SEL"))
      script.replace(at, 3, ui::Json(sel).dump());
    return script;
  };
  ASSERT_TRUE(page(find + " row.dispatchEvent(new MouseEvent('mouseenter', {clientX: 120, clientY: 300}));"
                          " return true;"));
  auto card = page_until(
      with(preview_of, ".stream-hover-card"), [](const ui::Json& v) { return v.is_object(); }, 20s);
  ASSERT_TRUE(card && card->is_object()) << "no hover card with a decoded preview";
  EXPECT_EQ((*card)["src"], "data:image/jpeg;base64,");
  EXPECT_EQ((*card)["width"], 320) << "the seeded server's JPEG, decoded";
  EXPECT_EQ((*card)["title"], world.streams[0].title.value_or(""));
  ASSERT_TRUE(page(find + " row.dispatchEvent(new MouseEvent('mouseleave')); return true;"));
  ASSERT_TRUE(page_until(
      "return !document.querySelector('.stream-hover-card');",
      [](const ui::Json& v) { return v.get<bool>(); }, 10s));

  // A right click opens the popover at the pointer, the panel beside the controls.
  ASSERT_TRUE(page(find + " const r = row.getBoundingClientRect();"
                          " row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
                          " clientX: r.left + 60, clientY: r.top + r.height / 2})); return true;"));
  auto popover = page_until(
      with(preview_of, ".volume-popover"), [](const ui::Json& v) { return v.is_object(); }, 20s);
  ASSERT_TRUE(popover && popover->is_object()) << "no popover with a decoded preview";
  auto shown = page(
      "const p = document.querySelector('.volume-popover'), r = p.getBoundingClientRect(),"
      " panel = p.querySelector('.stream-panel').getBoundingClientRect(),"
      " main = p.querySelector('.volume-popover-main').getBoundingClientRect();"
      "return {cls: p.className, name: p.querySelector('.user-popover-name').textContent,"
      " value: p.querySelector('input[type=range]').value, label: "
      "p.querySelector('.volume-value').textContent,"
      " hint: p.querySelector('.stream-panel-hint')?.textContent ?? '',"
      " items: [...p.querySelectorAll('.context-item')].map(b => b.textContent),"
      " beside: panel.left >= main.right, fixed: getComputedStyle(p).position, width: r.width};");
  ASSERT_TRUE(shown);
  std::cout << "popover: " << shown->dump() << "\n";
  EXPECT_EQ((*shown)["cls"], "user-popover volume-popover has-stream");
  EXPECT_EQ((*shown)["name"], sharer);
  EXPECT_EQ((*shown)["value"], "100");
  EXPECT_EQ((*shown)["label"], "100%");
  EXPECT_EQ((*shown)["hint"], "Join \u2068Lounge\u2069 to watch") << "the tester is in no call";
  EXPECT_EQ((*shown)["items"], ui::Json::array({"Disconnect from Voice"}))
      << "the tester is an administrator";
  EXPECT_EQ((*shown)["beside"], true);
  EXPECT_EQ((*shown)["fixed"], "fixed");

  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "volume_popover.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // Disconnecting takes the sharer out of Lounge; the LIVE badge goes with the row.
  ASSERT_TRUE(
      page("[...document.querySelectorAll('.volume-popover .context-item')].find(b => "
           "b.textContent === 'Disconnect from Voice').click(); return true;"));
  auto gone = page_until(
      find + " return !row && !document.querySelector('.volume-popover');",
      [](const ui::Json& v) { return v.get<bool>(); }, 20s);
  ASSERT_TRUE(gone && gone->get<bool>()) << "the member is still in the call";
  EXPECT_FALSE(server().world().user(world.streams[0].peer_id)->voice_channel_id);
}

}  // namespace
}  // namespace kestrune::testing
