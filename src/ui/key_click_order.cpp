/*
 * Holds back mouse presses on the view until the page has reported the key events sent before
 * them. on_event sees GDK events ahead of GTK, counts keys in sent_ and copies pointer events into
 * held_ while seen_ lags behind. page_saw_keys or a timeout ends the wait, and release then
 * replays the held events in order.
 */
#include "ui/key_click_order.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace kestrune::ui {

namespace {
KeyClickOrder* watching = nullptr;  // GDK has one event handler for the process
}  // namespace

KeyClickOrder::KeyClickOrder(GtkWidget* window, GtkWidget* view) : window_(window), view_(view) {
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
  // If a newer instance has taken over the process-wide handler, it must stay installed.
  if (watching == this) {
    watching = nullptr;
    gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(gtk_main_do_event), nullptr, nullptr);
  }
  for (GdkEvent* e : held_) gdk_event_free(e);
}

void KeyClickOrder::page_saw_keys(std::uint64_t n) {
  // Capped so that a surplus report cannot count towards later keys: with sent_ 5, seen_ 4 and n
  // 3, seen_ becomes 5.
  seen_ = std::min(sent_, seen_ + n);
  if (seen_ == sent_ && !held_.empty()) release();
}

bool KeyClickOrder::on_event(GdkEvent* e) {
  // Events that arrive during a replay go straight to GTK and are not held again.
  if (replaying_) return false;
  switch (e->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      const KeyId key{e->key.type, e->key.time, e->key.hardware_keycode};
      if (gtk_get_event_widget(e) != window_ || gtk_window_get_focus(GTK_WINDOW(window_)) != view_ ||
          std::ranges::find(counted_, key) != counted_.end())
        return false;
      counted_[next_] = key;
      next_ = (next_ + 1) % counted_.size();
      ++sent_;
      return false;
    }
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
  held_.push_back(gdk_event_copy(e));
  // The first held event starts the timer and later ones do not extend it, so the wait stays
  // bounded.
  if (!timer_)
    timer_ = g_timeout_add(
        static_cast<guint>(kLongestHold.count()),
        +[](gpointer self) -> gboolean {
          auto& order = *static_cast<KeyClickOrder*>(self);
          // Returning G_SOURCE_REMOVE ends this source, so release must not find its id and remove
          // it again.
          order.timer_ = 0;
          order.seen_ = order.sent_;  // what the page has not seen by now, it never will
          order.release();
          return G_SOURCE_REMOVE;
        },
        this);
  return true;
}

void KeyClickOrder::release() {
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  std::vector<GdkEvent*> events;
  events.swap(held_);
  replaying_ = true;
  for (GdkEvent* e : events) {
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  replaying_ = false;
}

}  // namespace kestrune::ui
