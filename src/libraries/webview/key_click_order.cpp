#include "webview/key_click_order.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace kestrune::webview {

namespace {
KeyClickOrder* watching = nullptr;  // GDK has one event handler for the process
}  // namespace

KeyClickOrder::KeyClickOrder(GtkWidget* window, GtkWidget* view, std::function<void(bool)> ask_page)
    : window_(window), view_(view), ask_page_(std::move(ask_page)) {
  // Before GTK and the view's own event controllers see anything.
  watching = this;
  gdk_event_handler_set(
      +[](GdkEvent* e, gpointer self) {
        if (!static_cast<KeyClickOrder*>(self)->on_event(e)) gtk_main_do_event(e);
      },
      this, nullptr);
}

KeyClickOrder::~KeyClickOrder() {
  if (timer_) g_source_remove(timer_);
  if (watching == this) {
    watching = nullptr;
    gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(gtk_main_do_event), nullptr, nullptr);
  }
  for (GdkEvent* e : held_) gdk_event_free(e);
}

void KeyClickOrder::page_saw_keys(std::uint64_t n) {
  seen_ = std::min(sent_, seen_ + n);
  if (held_.empty()) return;
  if (seen_ == sent_)
    release();
  else
    arm_timer();  // the page is getting on with them: the hold lasts from its latest sign
}

void KeyClickOrder::page_gone() {
  seen_ = sent_;
  asking_ = false;  // a new page knows of no question
  if (!held_.empty()) release();
}

void KeyClickOrder::ask(bool on) {
  if (asking_ == on) return;
  asking_ = on;
  if (ask_page_) ask_page_(on);
}

bool KeyClickOrder::for_page(const GdkEvent* e) const {
  const KeyId key{e->key.type, e->key.time, e->key.hardware_keycode};
  return gtk_get_event_widget(const_cast<GdkEvent*>(e)) == window_ &&
         gtk_window_get_focus(GTK_WINDOW(window_)) == view_ &&
         std::ranges::find(counted_, key) == counted_.end();
}

void KeyClickOrder::count(const GdkEvent* e) {
  counted_[next_] = KeyId{e->key.type, e->key.time, e->key.hardware_keycode};
  next_ = (next_ + 1) % counted_.size();
  ++sent_;
}

bool KeyClickOrder::on_event(GdkEvent* e) {
  if (replaying_) return false;
  switch (e->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      if (!for_page(e)) return false;
      if (held_.empty()) {
        count(e);
        return false;
      }
      break;  // typed after a press that waits: it waits behind it
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      if (gtk_get_event_widget(e) != view_ || (seen_ >= sent_ && held_.empty())) return false;
      break;
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
      // After a held press, in their order.
      if (held_.empty() || gtk_get_event_widget(e) != view_) return false;
      break;
    default:
      return false;
  }
  hold(e);
  return true;
}

void KeyClickOrder::hold(GdkEvent* e) {
  held_.push_back(gdk_event_copy(e));
  if (!timer_) arm_timer();
  ask(true);
}

void KeyClickOrder::arm_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(
      static_cast<guint>(kLongestHold.count()),
      +[](gpointer self) -> gboolean {
        auto& order = *static_cast<KeyClickOrder*>(self);
        order.timer_ = 0;
        order.seen_ = order.sent_;  // what the page has not seen by now, it never will
        order.release();
        return G_SOURCE_REMOVE;
      },
      this);
}

void KeyClickOrder::release() {
  if (replaying_) return;
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  replaying_ = true;
  std::size_t done = 0;
  for (; done < held_.size(); ++done) {
    GdkEvent* e = held_[done];
    const bool press =
        e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS;
    // A press after keys passed on just now waits for the page to see them.
    if (press && seen_ < sent_) break;
    // The first press of a double or triple click comes with the double
    // (triple) press right behind it. The view drops such a first press when
    // it finds that one waiting in the display's queue; replayed from here it
    // finds none, and the page would count three presses for two.
    if (e->type == GDK_BUTTON_PRESS && done + 1 < held_.size() &&
        (held_[done + 1]->type == GDK_2BUTTON_PRESS || held_[done + 1]->type == GDK_3BUTTON_PRESS)) {
      gdk_event_free(e);
      continue;
    }
    if ((e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE) && for_page(e)) count(e);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
  replaying_ = false;
  if (!held_.empty())
    arm_timer();
  else
    ask(false);
}

}  // namespace kestrune::webview
