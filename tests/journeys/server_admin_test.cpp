// The seeded admin administers the server: opens the server settings from
// the channel panel's header, renames the server, sees another admin's
// changes of the settings while the tab is open, creates a role and edits
// it, then looks at the members. A member's program beside it sees the new
// name without being reloaded.
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

// A member who holds no administration rights and is in no call.
constexpr const char* kMember = "ilse";
constexpr const char* kMemberServerName =
    "return (document.querySelector('.channel-panel .server-name')?.textContent ?? '')";

// The other seeded administrator, who changes the settings from elsewhere.
constexpr const char* kOtherAdmin = "ada";

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class ServerAdmin : public JourneyTest {
 protected:
  // A request of another administrator's client, beside the program: the
  // status and the body of the answer.
  static std::pair<long, std::string> as_other_admin(const std::string& method, const std::string& path,
                                                     const std::string& body) {
    CURL* curl = curl_easy_init();
    std::string answer;
    const std::string url = "http://" + server_->address() + path;
    const std::string bearer = "authorization: Bearer " + server_->token_for(server_->user_id(kOtherAdmin));
    curl_slist* headers = curl_slist_append(nullptr, bearer.c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return {status, answer};
  }

  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_}, "tester");
    signed_in_before("member", {&*server_}, kMember);
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }
  // The step's picture once the window has caught up with the page: the
  // screen has held still for a moment.
  void next(const std::string& name) {
    (void)desktop().settled({0, 0, Desktop::kWidth, Desktop::kHeight}, 300ms, 10s);
    step(name);
  }
  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> ServerAdmin::server_;

TEST_F(ServerAdmin, RenamesTheServerCreatesARoleAndSeesTheMembers) {
  // The member's program first, so that the admin's window opens over it.
  Program& member = app("member");
  ASSERT_TRUE(member.wait_ready()) << member.output();
  ASSERT_TRUE(member.wait_until(std::string(kMemberServerName) + ".includes('Kestrune Test Server');", 30s))
      << "the member's window does not show the server's name";
  EXPECT_TRUE(member.painted(".channel-panel")) << "the member's window stays blank";
  Program& a = app();
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.server-name-btn');", 30s))
      << "the admin has no server settings button";
  // A person reaches for the button once the window shows it.
  ASSERT_TRUE(a.painted(".channel-panel")) << "the admin's window stays blank";

  step("open the server settings");
  ASSERT_TRUE(a.open_panel(".server-name-btn", ".ss-modal")) << a.last_error();
  EXPECT_EQ(a.text(".ss-modal .us-title"), "General");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('#ss-upload-limit')?.disabled;"))
      << "the upload limit never loads";
  EXPECT_TRUE(a.painted(".ss-profile-card"));

  next("rename the server");
  ASSERT_TRUE(a.click("#ss-server-name"));
  desktop().key("ctrl+a");
  desktop().type("Harbour Lights");
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-server-name')?.value === 'Harbour Lights';"))
      << "the name field does not take the typing";
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.ss-savebar');")) << "no save bar after typing";
  ASSERT_TRUE(a.click_text(".ss-savebar .primary-btn", "Save changes"));
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.settings-msg.ok')?.textContent === 'Changes saved.';"))
      << a.text(".settings-msg");
  EXPECT_TRUE(
      a.wait_until("return (document.querySelector('.channel-panel .server-name-btn')?.textContent ?? "
                   "'').includes('Harbour "
                   "Lights');"))
      << "the channel panel keeps the old name";
  EXPECT_EQ(a.text(".ss-modal .us-identity-name"), "Harbour Lights");
  EXPECT_TRUE(member.wait_until(std::string(kMemberServerName) + ".includes('Harbour Lights');", 10s))
      << "the member's window keeps the old name: " << member.text(".channel-panel");

  next("the invites");
  ASSERT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.invite-row .invite-code')]"
                   ".filter(e => e.textContent !== 'No code needed').length === 3;"))
      << "the seeded invites are not listed: " << a.text(".ss-modal .us-body");
  // They sit below the fold: a person turns the wheel over the tab.
  const std::string used_up_in_view =
      "const row = document.querySelector('.invite-row.used-up');"
      " const body = document.querySelector('.ss-modal .us-body');"
      " if (!row || !body) return false;"
      " const r = row.getBoundingClientRect(), b = body.getBoundingClientRect();"
      " return r.top >= b.top && r.bottom <= b.bottom;";
  const auto body = a.rect(".ss-modal .us-body");
  ASSERT_TRUE(body);
  for (int turns = 0; turns < 30 && a.page(used_up_in_view) != Json(true); ++turns) {
    desktop().wheel(body->centre(), 1);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(a.wait_until(used_up_in_view, 5s)) << "the used-up invite never comes into view";
  EXPECT_TRUE(a.settled_rect(".invite-row.used-up")) << "the list keeps moving";
  EXPECT_TRUE(a.painted(".invite-row.used-up"));
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.invite-row .invite-meta')]"
                   ".some(e => e.textContent === '1/1 used · never expires');"))
      << a.text(".ss-modal .us-body");
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.invite-row .invite-meta')]"
                   ".some(e => /^3\\/25 used · expires .+ UTC$/.test(e.textContent));"))
      << a.text(".ss-modal .us-body");

  next("back to the top");
  // The tabs share the scrolled body: a person scrolls up before the next tab.
  const std::string at_top = "return document.querySelector('.ss-modal .us-body')?.scrollTop === 0;";
  for (int turns = 0; turns < 20 && a.page(at_top) != Json(true); ++turns) {
    desktop().wheel(body->centre(), -3);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(a.wait_until(at_top, 5s)) << "the tab does not scroll back up";

  next("another admin changes the settings");
  // While the tab is open, the other admin adds an invite, then sets another
  // limit and closes registration; the server says its settings changed.
  ASSERT_EQ(
      as_other_admin("POST", "/api/v1/admin/invites", R"({"expires_in_hours":null,"max_uses":7})").first,
      200);
  ASSERT_EQ(as_other_admin("PATCH", "/api/v1/settings",
                           R"({"max_upload_bytes":67108864,"registration_mode":"closed"})")
                .first,
            200);
  EXPECT_TRUE(a.wait_until("return document.querySelector('#ss-upload-limit')?.value === '64';", 10s))
      << "the limit field keeps the old limit";
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.kind-btn.active')].map(b => b.textContent).join() "
                   "=== 'Closed';",
                   10s))
      << "the registration mode does not follow: " << a.text(".kind-selector");
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.invite-row .invite-meta')]"
                   ".some(e => e.textContent === '0/7 used · never expires');",
                   10s))
      << "the invite made elsewhere is not listed: " << a.text(".invite-list");
  EXPECT_FALSE(a.page("return !!document.querySelector('.ss-savebar');") == Json(true))
      << "another admin's change counts as the user's";
  EXPECT_TRUE(a.painted(".ss-profile-card"));

  next("a save sends only the name");
  ASSERT_TRUE(a.click("#ss-server-name"));
  desktop().key("ctrl+a");
  desktop().type("Harbour Lights II");
  // WebKit may hand the page a click ahead of keys still queued for it: the
  // click waits until the field holds what was typed, as a person's would.
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('#ss-server-name')?.value === 'Harbour Lights II' && "
                   "!!document.querySelector('.ss-savebar');"))
      << "the field or its save bar after typing";
  ASSERT_TRUE(a.click_text(".ss-savebar .primary-btn", "Save changes"));
  // The outcome line says "Changes saved." since the first rename: the new
  // name in the window tells that this save went through.
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.ss-modal .us-identity-name')?.textContent === "
                   "'Harbour Lights II' && !document.querySelector('.ss-savebar');"))
      << a.text(".settings-msg");
  {
    const auto info = server_->world().info;
    EXPECT_EQ(info.name, "Harbour Lights II");
    EXPECT_EQ(info.max_upload_bytes, std::optional<std::uint64_t>(64ull << 20))
        << "the save wrote the limit back";
    EXPECT_EQ(info.registration_mode, "closed");
  }
  EXPECT_EQ(a.page("return document.querySelector('#ss-upload-limit')?.value;"), Json("64"));

  next("the roles");
  ASSERT_TRUE(a.click_text(".us-nav-item", "Roles"));
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.ss-role-item').length >= 5;"))
      << "the seeded roles are not listed";
  EXPECT_TRUE(a.painted(".ss-role-editor"));

  next("drag the last role to the top");
  {
    const auto last_name = a.page(
        "const names = document.querySelectorAll('.ss-role-item-name');"
        " return names[names.length - 1].textContent;");
    const auto first = a.rect(".ss-role-item");
    const auto last = a.last_rect(".ss-role-item");
    ASSERT_TRUE(last_name && last_name->is_string() && first && last);
    desktop().press(last->centre());
    // A person's drag: the pointer goes up in small steps.
    const Point top{first->centre().x, first->y + 4};
    for (int i = 1; i <= 10; ++i) {
      desktop().move({last->centre().x, last->centre().y + (top.y - last->centre().y) * i / 10});
      std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(a.wait_until("return !!document.querySelector('.ss-role-item.drag-over-top');"))
        << "no drop marker over the first role";
    desktop().release();
    EXPECT_TRUE(a.wait_until(
        "return document.querySelector('.ss-role-item-name')?.textContent === " + last_name->dump() + ";"))
        << "the dragged role is not first: " << a.text(".ss-role-list");
    EXPECT_EQ(a.page("return window.getSelection().toString();"), Json("")) << "the drag selected text";
  }

  next("create a role");
  ASSERT_TRUE(a.click(".ss-role-sidebar-head .ss-icon-btn"));
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-role-name')?.value === 'new role';"))
      << "the new role is not selected: " << a.text(".ss-role-list");

  next("name and colour it");
  ASSERT_TRUE(a.click("#ss-role-name"));
  desktop().key("ctrl+a");
  desktop().type("Lighthouse Keepers");
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-role-name')?.value === 'Lighthouse Keepers';"))
      << "the name field does not take the typing";
  ASSERT_TRUE(a.click(".ss-swatch[title='#1abc9c']"));
  ASSERT_TRUE(a.click_text(".ss-role-editor .ss-savebar .primary-btn", "Save changes"));
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.ss-role-editor .settings-msg.ok')?.textContent === "
                   "'Role saved.';"))
      << a.text(".ss-role-editor .settings-msg");
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.ss-role-item-name')]"
                   ".some(e => e.textContent === 'Lighthouse Keepers');"))
      << "the saved name is not in the list";
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.ss-role-editor .ss-savebar');"))
      << "the editor still has unsaved changes after the save";

  next("the members");
  ASSERT_TRUE(a.click_text(".us-nav-item", "Members"));
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.ss-member-list > *').length > 10;"))
      << "the members are not listed";
  EXPECT_TRUE(a.painted(".ss-member-list"));
  ASSERT_TRUE(a.click(".ss-member .ss-icon-btn[title='More actions']")) << "no member has More actions";
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "View permissions"));
  EXPECT_TRUE(a.wait_until("return !!document.querySelector('.ss-member-panel .ss-perm-summary');"))
      << "the member's permissions do not show: " << a.text(".ss-member-panel");

  next("scroll to the last members");
  // The list holds the rows near the view; the wheel brings the others in
  // while the toolbar stays where it is.
  // The list counts the rows it does not hold at the stylesheet's row height.
  const auto heights = a.page(
      "return [...new Set([...document.querySelectorAll('.ss-member-list .ss-member')]"
      ".map(r => r.getBoundingClientRect().height))];");
  EXPECT_EQ(heights, Json::parse("[67]")) << "rows of another height than the list counts";
  const auto toolbar = a.rect(".ss-members-toolbar");
  const auto list = a.rect(".ss-member-list");
  ASSERT_TRUE(toolbar && list);
  const std::string at_end =
      "const l = document.querySelector('.ss-member-list');"
      "return !!l && l.scrollTop > 0 && l.scrollHeight - l.scrollTop - l.clientHeight <= 2;";
  bool reached = false;
  for (int turn = 0; turn < 8 && !reached; ++turn) {
    desktop().wheel(list->centre(), 30);
    reached = a.wait_until(at_end, 2s);
  }
  EXPECT_TRUE(reached) << "the members list does not scroll to its end";
  EXPECT_TRUE(a.wait_until(
      "const l = document.querySelector('.ss-member-list'), rows = l?.querySelectorAll('.ss-member');"
      "if (!rows?.length) return false; const r = rows[rows.length - 1].getBoundingClientRect();"
      "const v = l.getBoundingClientRect(); return r.bottom <= v.bottom + 1 && r.top >= v.top;"))
      << "the last row is not in view at the end of the list";
  const auto toolbar_after = a.settled_rect(".ss-members-toolbar");
  ASSERT_TRUE(toolbar_after);
  EXPECT_EQ(toolbar_after->y, toolbar->y) << "the toolbar moved with the list";
  EXPECT_TRUE(a.painted(".ss-member-list"));

  next("search a member");
  ASSERT_TRUE(a.type_into(".ss-search input", "noor"));
  EXPECT_TRUE(a.wait_until(
      "const rows = document.querySelectorAll('.ss-member-list .ss-member');"
      "return rows.length === 1 && rows[0].querySelector('.ss-member-name')?.textContent === 'noor';"))
      << "the search does not find noor: " << a.text(".ss-member-list");
  EXPECT_TRUE(a.painted(".ss-member-list .ss-member"));

  next("close with Escape");
  // A click on the window's header puts the focus back in the window.
  ASSERT_TRUE(a.click(".ss-modal .us-title"));
  desktop().key("Escape");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.ss-modal');"))
      << "Escape leaves the window open";

  next("the member's window");
  // The admin's program goes, so the picture shows the member's window.
  ASSERT_TRUE(a.quit()) << "the admin's program did not quit";
  forget_app();
  EXPECT_TRUE(member.wait_until(std::string(kMemberServerName) + ".includes('Harbour Lights');"));
  EXPECT_TRUE(member.painted(".channel-panel"));
}

}  // namespace
}  // namespace kestrune::testing::journey
