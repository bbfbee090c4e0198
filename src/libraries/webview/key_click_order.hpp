#pragma once
// Keeps a click and the keys around it in the order they were made. WebKit
// hands keys and pointer events to the page in separate queues, and each
// queue waits while the page handles its previous event: a click right after
// typing can reach the page before the last keys do, take the focus from the
// field they were typed into or act on its value without them. So a button
// press (and what follows it) waits in the window until the page has seen
// every key the window handed it. The keys typed after a waiting press wait
// behind it too, or they would overtake it the other way: land in the field
// the click was leaving, or be typed over by a double click that selects them.
// A page that shows no progress for kLongestHold (a key it never sees) or
// whose web process ended holds nothing any longer. The page tells what it
// has seen only while a press waits (ask_page): typing alone sends the window
// nothing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct _GtkWidget;
union _GdkEvent;

namespace kestrune::webview {

class KeyClickOrder {
 public:
  static constexpr std::chrono::milliseconds kLongestHold{2000};

  // Watches the events of `view` (the web view) in its `window` from now on:
  // before the view's own handlers see them, as the window passes them on.
  // `ask_page(true)` asks the page to tell the keys it has seen, now and as
  // it sees more; `ask_page(false)` tells it that nothing waits any longer.
  KeyClickOrder(_GtkWidget* window, _GtkWidget* view, std::function<void(bool)> ask_page);
  KeyClickOrder(const KeyClickOrder&) = delete;
  KeyClickOrder& operator=(const KeyClickOrder&) = delete;
  ~KeyClickOrder();

  // The page saw `n` more key events (keydowns and keyups).
  void page_saw_keys(std::uint64_t n);
  // The page's web process ended: the keys it had are gone with it.
  void page_gone();
  // An event on its way through the window; true when it waits (it was taken).
  bool on_event(_GdkEvent* event);

 private:
  // A key event for the page, not one WebKit handed back to the toolkit.
  [[nodiscard]] bool for_page(const _GdkEvent* event) const;
  void count(const _GdkEvent* event);
  void hold(_GdkEvent* event);
  void arm_timer();
  // Passes the held events on in their order, up to a press that must wait
  // for keys passed on before it.
  void release();
  void ask(bool on);

  _GtkWidget* window_;
  _GtkWidget* view_;
  std::function<void(bool)> ask_page_;
  bool asking_ = false;
  unsigned timer_ = 0;
  std::uint64_t sent_ = 0, seen_ = 0;
  std::vector<_GdkEvent*> held_;
  bool replaying_ = false;
  // The keys counted lately: WebKit hands a key the page left alone back to
  // the toolkit, and it passes here once more, after later keys maybe.
  struct KeyId {
    int type = 0;
    std::uint32_t time = 0;
    std::uint16_t code = 0;
    bool operator==(const KeyId&) const = default;
  };
  std::array<KeyId, 64> counted_{};
  std::size_t next_ = 0;
};

}  // namespace kestrune::webview
