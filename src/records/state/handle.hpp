#pragma once
// The handle of the application state. Copies share one record, so passing
// the state by value costs a reference count; equality is identity (the same
// record). Code that only passes the state on includes this header; code that
// reads its members includes state/app_state.hpp, which defines the record.
//
//   void on_event(const state::AppState& state);   // needs this header only
//   state->server.send_ws(json);                           // needs state/app_state.hpp

#include <memory>

namespace kestrune::state {

struct AppStateRecord;

// What the control layer attaches to a state for the engines it drives from
// these records. The records hold it without knowing what it is: only the
// control layer's engine module makes one and reads it back.
struct Attachment {
 protected:
  Attachment() = default;
  ~Attachment() = default;
};

class AppState {
 public:
  // Builds the state with the root scope current: reads "dms.json",
  // "transfers.json" and "identity.json", in this order; never fails.
  [[nodiscard]] static AppState create(bool has_dock_parent);

  AppStateRecord* operator->() const { return record_.get(); }
  AppStateRecord& operator*() const { return *record_; }

  bool operator==(const AppState&) const = default;

 private:
  // Only create() and the record itself (for tasks that keep the state) make handles.
  friend struct AppStateRecord;
  explicit AppState(std::shared_ptr<AppStateRecord> record);

  std::shared_ptr<AppStateRecord> record_;
};

}  // namespace kestrune::state
