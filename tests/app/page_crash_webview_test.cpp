// The whole program's window when the page's web process ends: the page is
// loaded again and shows the same channel, its messages and the unsent draft,
// with the page scripts set up again; the third end within a minute leaves the
// page down and says so in the window, under a title row with the window's
// controls (the window has no decorations of its own), and its Reload brings
// it back. The screenshot of that notice lands in the build tree
// (app_page_crash.png).
#include <webkit2/webkit2.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>

#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDraft = "a draft the crash must not take";

// What the page shows of the open channel, for comparing before and after.
constexpr const char* kShown =
    "return {channel: document.querySelector('.chat-header-name')?.textContent ?? '',"
    " messages: document.querySelectorAll('.chat-messages .message').length,"
    " draft: window.kestruneChat ? kestruneChat.text() : null,"
    " attached: !!document.querySelector('#chat-input[data-attached]')};";

// The GTK widgets the window shows in place of the page.
struct Notice {
  bool shown = false;
  std::string text;  // every label, one after another
  GtkWidget* reload = nullptr;
  std::map<std::string, GtkWidget*> named;  // the widgets with a name of their own
};

void collect(GtkWidget* widget, Notice& notice) {
  if (const std::string name = gtk_widget_get_name(widget); !name.starts_with("Gtk"))
    notice.named[name] = widget;
  if (GTK_IS_LABEL(widget)) notice.text += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
  if (GTK_IS_BUTTON(widget)) notice.reload = widget;
  if (GTK_IS_CONTAINER(widget) && !GTK_IS_BUTTON(widget))
    gtk_container_foreach(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer n) { collect(child, *static_cast<Notice*>(n)); },
        &notice);
}

Notice notice_of(webview::Window& window) {
  Notice notice;
  GtkWidget* stack = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
  if (!GTK_IS_STACK(stack)) return notice;
  GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(stack));
  notice.shown = shown && shown != window.web_view();
  if (notice.shown) collect(shown, notice);
  return notice;
}

class PageCrash : public SeededAppTest {
 protected:
  void end_web_process() { webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(window().web_view())); }
  // Waits until the page shows `channel` with messages, the composer attached and holding `draft`.
  bool back_as(const std::string& channel, const std::string& draft) {
    auto shown = page_until(kShown, [&](const ui::Json& p) {
      return p["channel"] == channel && p["messages"].get<int>() > 0 && p["attached"].get<bool>() &&
             p["draft"] == draft;
    });
    return shown && (*shown)["channel"] == channel && (*shown)["draft"] == draft;
  }
};

TEST_F(PageCrash, TheEndedPageComesBackAsItWas_TheThirdEndInAMinuteIsShownInWords) {
  // Open a channel other than the first and leave a draft in its composer.
  auto listed =
      page_until("return document.querySelectorAll('.channel-btn.channel-text:not(.active)').length;",
                 [](const ui::Json& n) { return n.get<int>() > 0; });
  ASSERT_TRUE(listed && listed->get<int>() > 0);
  auto opened = page(
      "const row = document.querySelectorAll('.channel-btn.channel-text:not(.active)')[0];"
      " row.click(); return row.textContent.trim();");
  ASSERT_TRUE(opened);
  auto header = page_until(kShown, [](const ui::Json& p) {
    return !p["channel"].get<std::string>().empty() && p["messages"].get<int>() > 0 &&
           p["attached"].get<bool>();
  });
  ASSERT_TRUE(header);
  const std::string channel = (*header)["channel"];
  ASSERT_TRUE(
      page("const e = document.getElementById('chat-input'); e.focus();"
           " document.execCommand('insertText', false, " +
           ui::js_literal(kDraft) + "); return true;"));
  ASSERT_TRUE(back_as(channel, kDraft));
  rt::run_ui_until([] { return false; }, 500ms);  // the composer's text reaches the native side

  // The first end: the page comes back with the channel, its rows and the draft.
  const auto ended = std::chrono::steady_clock::now();
  end_web_process();
  ASSERT_TRUE(back_as(channel, kDraft)) << page(kShown).value_or(ui::Json()).dump();
  std::cout << "page back after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended)
                   .count()
            << " ms\n";
  EXPECT_FALSE(notice_of(window()).shown);
  // The page scripts run again: a letter typed with the focus on the page goes to the composer.
  auto focused = page(
      "document.activeElement?.blur();"
      " window.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', bubbles: true}));"
      " return document.activeElement?.id ?? '';");
  ASSERT_TRUE(focused);
  EXPECT_EQ(*focused, "chat-input");

  // The second end comes back too; the third within the minute stays down and says why.
  end_web_process();
  ASSERT_TRUE(back_as(channel, kDraft));
  end_web_process();
  rt::run_ui_until([&] { return notice_of(window()).shown; }, 20s);
  const Notice notice = notice_of(window());
  ASSERT_TRUE(notice.shown) << "the window still shows the dead page";
  EXPECT_NE(notice.text.find("web process was ended 3 times within a minute"), std::string::npos)
      << notice.text;
  rt::run_ui_until([] { return false; }, 300ms);
  if (auto shot = x11::wait_for_window("Kestrune", true, 5s, ::getpid()))
    (void)x11::screenshot(*shot, fs::path(KESTRUNE_SHOT_DIR) / "app_page_crash.png");

  // The window's controls, in place of the page's title bar.
  for (const char* name : {"failure-title", "Minimise", "Maximise", "Close"})
    EXPECT_TRUE(notice.named.contains(name)) << "no " << name << " in the failure view";
  ASSERT_TRUE(notice.named.contains("Close"));
  EXPECT_NE(notice.text.find("Kestrune"), std::string::npos) << "no title: " << notice.text;
  int closes = 0;
  window().on_close_request([&] { ++closes; });
  gtk_button_clicked(GTK_BUTTON(notice.named.at("Close")));
  EXPECT_EQ(closes, 1) << "its close button is not the window's close";
  window().on_close_request({});

  // Reload brings the page back with what it showed.
  ASSERT_NE(notice.reload, nullptr);
  gtk_button_clicked(GTK_BUTTON(notice.reload));
  EXPECT_FALSE(notice_of(window()).shown);
  EXPECT_TRUE(back_as(channel, kDraft));
}

}  // namespace
}  // namespace kestrune::testing
