/*
 * Runs a small Wayland server on its own thread, offering clients the outputs, windows and
 * screencast manager that the options describe, and notes every stream they ask for. The
 * constructor sets up the display and its globals before the thread starts; after that only the
 * server thread touches Wayland objects. Tests reach it through post(), which queues a command and
 * wakes the loop, and read the request list and client counts under one mutex, with a condition
 * variable for the waits. The destructor posts the stop and joins.
 */
#include "support/fake_kwin.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "plasma-window-management-server-protocol.h"
#include "zkde-screencast-unstable-v1-server-protocol.h"

namespace kestrune::testing {

namespace {

// The argument pack is deduced from the slot it is assigned to, so one template fits requests of
// any signature.
template <class... Args>
void ignore_request(wl_client*, wl_resource*, Args...) {}

// Destroying the resource also runs its destroy handler, if it was given one.
void destroy_request(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

}  // namespace

// Wayland callbacks hold raw pointers to this and to parts of it, so it must stay in place until
// the server thread has been joined.
struct FakeKwin::State {
  // Filled in before the thread starts and only read afterwards, hence no lock.
  Options options;
  std::string socket_name = "wayland-kwin-test";
  std::filesystem::path socket_path;
  wl_display* display = nullptr;
  int wake_fd = -1;
  std::thread thread;
  bool stopping = false;  // server thread only

  // Guards the commands, the requests and the two counters below.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::function<void()>> commands;
  // Grows only. Entries are never removed, so an index stays good for the life of the fake.
  std::vector<StreamRequest> requests;
  // Connected at this moment; `connections` counts every one that ever came and does not go down.
  int clients = 0;
  int connections = 0;

  // Server thread only.
  struct OutputGlobal {
    State* state;
    std::size_t index;
  };
  // Held by pointer because libwayland keeps each address, which must survive the vector growing.
  std::vector<std::unique_ptr<OutputGlobal>> output_globals;
  struct StreamEntry {
    State* state;
    // An index, not a pointer, since `requests` may move its elements when it grows.
    std::size_t request;
  };
  // Streams answered with "created" whose resource still exists; close_streams() addresses these.
  std::vector<wl_resource*> live_streams;
  struct ClientWatch {
    wl_listener listener;  // first: the notify gets its address
    State* state;
  };
  ClientWatch client_created{{}, this};

  // Callable from any thread while wake_fd is open. Commands run later on the server thread, in
  // the order posted.
  void post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    // The eventfd adds up writes, so several posts may cause a single wake; the loop then runs
    // everything queued.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) {
    // `pred` runs with the mutex held and must not lock it again. At the limit the result is
    // whatever `pred` says then.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(); });
  }

  std::size_t record(StreamRequest request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    changed.notify_all();
    // Read while still locked, so it is the index of the request just added.
    return requests.size() - 1;
  }

  // ---- Outputs
  static constexpr struct wl_output_interface kOutputImpl = {.release = destroy_request};

  // Runs each time a client binds the output, so each bind gets the full description.
  static void bind_output(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* global = static_cast<OutputGlobal*>(data);
    const Output& output = global->state->options.outputs[global->index];
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &kOutputImpl, global, nullptr);
    wl_output_send_geometry(resource, 0, 0, 600, 340, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Fake", "Monitor",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, 1920, 1080, 60000);
    // A client must not be sent events newer than the version it bound, hence the checks. At
    // version 3 it gets scale and done, but no name even with send_name set.
    if (version >= 2) wl_output_send_scale(resource, 1);
    if (version >= 4 && output.send_name) {
      wl_output_send_name(resource, output.name.c_str());
      wl_output_send_description(resource, output.description.c_str());
    }
    // Sent last, as it tells the client that the description is complete.
    if (version >= 2) wl_output_send_done(resource);
  }

  // ---- Window management
  static constexpr struct org_kde_plasma_window_interface kWindowImpl = {
      .set_state = ignore_request,
      .set_virtual_desktop = ignore_request,
      .set_minimized_geometry = ignore_request,
      .unset_minimized_geometry = ignore_request,
      .close = ignore_request,
      .request_move = ignore_request,
      .request_resize = ignore_request,
      .destroy = destroy_request,
      .get_icon = [](wl_client*, wl_resource*, std::int32_t fd) { ::close(fd); },
      .request_enter_virtual_desktop = ignore_request,
      .request_enter_new_virtual_desktop = ignore_request,
      .request_leave_virtual_desktop = ignore_request,
      .request_enter_activity = ignore_request,
      .request_leave_activity = ignore_request,
      .send_to_output = ignore_request,
  };

  static void describe_window(State* state, wl_resource* window, const std::string& uuid) {
    const auto& windows = state->options.windows;
    auto it = std::find_if(windows.begin(), windows.end(), [&](const Window& w) { return w.uuid == uuid; });
    // A uuid that no window has is answered like a window that vanished between its announcement
    // and this request.
    if (it == windows.end()) {
      org_kde_plasma_window_send_unmapped(window);
      return;
    }
    const int version = wl_resource_get_version(window);
    org_kde_plasma_window_send_title_changed(window, it->title.c_str());
    org_kde_plasma_window_send_app_id_changed(window, it->app_id.c_str());
    // A pid of 0 in the options means that no pid event is sent.
    if (it->pid != 0) org_kde_plasma_window_send_pid_changed(window, it->pid);
    org_kde_plasma_window_send_state_changed(window, it->state);
    org_kde_plasma_window_send_themed_icon_name_changed(window, "fake-icon");
    if (version >= 6) org_kde_plasma_window_send_geometry(window, 10, 10, 640, 480);
    if (it->unmapped) {
      org_kde_plasma_window_send_unmapped(window);
      // What an event after the unmap changes: nothing.
      org_kde_plasma_window_send_title_changed(window, "after the unmap");
    }
    // Tells the client that the first batch of events is over. A test can clear initial_state to
    // have that mark never come.
    if (it->initial_state && version >= 4) org_kde_plasma_window_send_initial_state(window);
  }

  static constexpr struct org_kde_plasma_window_management_interface kWindowManagementImpl = {
      .show_desktop = ignore_request,
      .get_window =
          [](wl_client* client, wl_resource* resource, std::uint32_t id, std::uint32_t) {
            wl_resource* window = wl_resource_create(client, &org_kde_plasma_window_interface,
                                                     wl_resource_get_version(resource), id);
            wl_resource_set_implementation(window, &kWindowImpl, nullptr, nullptr);
            // Windows are described by uuid only, so a request by number always gets this answer.
            org_kde_plasma_window_send_unmapped(window);
          },
      .get_window_by_uuid =
          [](wl_client* client, wl_resource* resource, std::uint32_t id, const char* uuid) {
            wl_resource* window = wl_resource_create(client, &org_kde_plasma_window_interface,
                                                     wl_resource_get_version(resource), id);
            wl_resource_set_implementation(window, &kWindowImpl, nullptr, nullptr);
            // The manager's user data is the State, set in bind_window_management.
            describe_window(static_cast<State*>(wl_resource_get_user_data(resource)), window, uuid);
          },
  };

  static void bind_window_management(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* state = static_cast<State*>(data);
    wl_resource* resource = wl_resource_create(client, &org_kde_plasma_window_management_interface,
                                               static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &kWindowManagementImpl, state, nullptr);
    // What KWin sends on bind besides the windows; the client ignores it.
    org_kde_plasma_window_management_send_show_desktop_changed(resource, 0);
    std::string order;
    // The separator goes before each uuid but the first: "a" and "b" give "a;b", and no windows
    // give an empty string.
    for (const Window& w : state->options.windows) order += (order.empty() ? "" : ";") + w.uuid;
    if (version >= 12)
      org_kde_plasma_window_management_send_stacking_order_uuid_changed(resource, order.c_str());
    std::uint32_t internal = 0;
    for (const Window& w : state->options.windows) {
      // Numbers start at 1 and follow the order of the options. Below version 13 the client learns
      // only the number.
      ++internal;
      if (version >= 13)
        org_kde_plasma_window_management_send_window_with_uuid(resource, internal, w.uuid.c_str());
      else
        org_kde_plasma_window_management_send_window(resource, internal);
    }
  }

  // ---- Screencast
  static const struct zkde_screencast_stream_unstable_v1_interface kStreamImpl;
  static const struct zkde_screencast_unstable_v1_interface kScreencastImpl;

  // Called however the stream ends: by the client's close, its disconnect, or the teardown in
  // run(). So `ended` gets set in all three cases, whereas `closed` needs the client to have
  // asked.
  static void stream_destroyed(wl_resource* resource) {
    auto* entry = static_cast<StreamEntry*>(wl_resource_get_user_data(resource));
    // Does nothing for streams that were never answered with "created".
    std::erase(entry->state->live_streams, resource);
    {
      std::lock_guard lock(entry->state->mutex);
      entry->state->requests[entry->request].ended = true;
      entry->state->changed.notify_all();
    }
    delete entry;
  }

  static void open_stream(wl_client* client, wl_resource* manager, std::uint32_t id, StreamRequest request) {
    auto* state = static_cast<State*>(wl_resource_get_user_data(manager));
    wl_resource* stream = wl_resource_create(client, &zkde_screencast_stream_unstable_v1_interface,
                                             wl_resource_get_version(manager), id);
    // Recorded before the answer goes out, so a test finds the request whatever the answer is,
    // silence included. The entry is freed in stream_destroyed.
    auto* entry = new StreamEntry{state, state->record(std::move(request))};
    wl_resource_set_implementation(stream, &kStreamImpl, entry, stream_destroyed);
    switch (state->options.answer) {
      case Answer::created:
        state->live_streams.push_back(stream);
        zkde_screencast_stream_unstable_v1_send_created(stream, state->options.node);
        break;
      case Answer::failed:
        zkde_screencast_stream_unstable_v1_send_failed(stream, state->options.failure.c_str());
        break;
      case Answer::closed:
        zkde_screencast_stream_unstable_v1_send_closed(stream);
        break;
      case Answer::silence:
        break;
    }
  }

  static void bind_screencast(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    wl_resource* resource =
        wl_resource_create(client, &zkde_screencast_unstable_v1_interface, static_cast<int>(version), id);
    // `data` is the State given to wl_global_create; open_stream reads it back from this resource.
    wl_resource_set_implementation(resource, &kScreencastImpl, data, nullptr);
  }

  // ---- Clients
  static void client_gone(wl_listener* listener, void*) {
    // The cast holds because the listener is the first member of ClientWatch, so both have the
    // same address.
    auto* watch = reinterpret_cast<ClientWatch*>(listener);
    {
      std::lock_guard lock(watch->state->mutex);
      --watch->state->clients;
      watch->state->changed.notify_all();
    }
    // Allocated in client_came for this one client and not used after it has gone.
    delete watch;
  }
  static void client_came(wl_listener* listener, void* data) {
    // Here the listener is the one inside State that watches the display, not a client's own.
    State* state = reinterpret_cast<ClientWatch*>(listener)->state;
    // A listener can sit in one list only, so each client needs its own watch.
    auto* watch = new ClientWatch{{}, state};
    watch->listener.notify = client_gone;
    wl_client_add_destroy_listener(static_cast<wl_client*>(data), &watch->listener);
    std::lock_guard lock(state->mutex);
    ++state->clients;
    ++state->connections;
    state->changed.notify_all();
  }

  void run() {
    wl_event_loop* loop = wl_display_get_event_loop(display);
    wl_event_source* wake = wl_event_loop_add_fd(
        loop, wake_fd, WL_EVENT_READABLE,
        [](int fd, std::uint32_t, void* data) {
          std::uint64_t n;
          // Resets the counter; left unread, the descriptor would stay readable and the loop would
          // spin.
          [[maybe_unused]] auto r = ::read(fd, &n, sizeof n);
          auto* state = static_cast<State*>(data);
          std::vector<std::function<void()>> todo;
          {
            std::lock_guard lock(state->mutex);
            // Taken out under the lock but run without it, so a command may itself lock the mutex
            // or post another.
            todo.swap(state->commands);
          }
          for (auto& command : todo) command();
          return 0;
        },
        this);
    // Only a posted command sets `stopping`, on this very thread, so it needs no lock and is seen
    // right after the dispatch that ran it.
    while (!stopping) {
      // Events only sit in buffers until flushed. It has to come before the dispatch, which blocks
      // without limit and would leave clients waiting for them.
      wl_display_flush_clients(display);
      wl_event_loop_dispatch(loop, -1);
    }
    // The loop belongs to the display, so the source goes first. Clients are destroyed while State
    // is still whole: their handlers mark streams as ended, count clients down and free the
    // entries and watches.
    wl_event_source_remove(wake);
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
  }
};

const struct zkde_screencast_stream_unstable_v1_interface FakeKwin::State::kStreamImpl = {
    .close =
        [](wl_client*, wl_resource* resource) {
          auto* entry = static_cast<StreamEntry*>(wl_resource_get_user_data(resource));
          {
            std::lock_guard lock(entry->state->mutex);
            entry->state->requests[entry->request].closed = true;
            entry->state->changed.notify_all();
          }
          // Runs stream_destroyed, which locks the same mutex and deletes the entry. So the lock
          // must be released by now, and `entry` must not be used after this.
          wl_resource_destroy(resource);
        },
};

const struct zkde_screencast_unstable_v1_interface FakeKwin::State::kScreencastImpl = {
    .stream_output =
        [](wl_client* client, wl_resource* resource, std::uint32_t id, wl_resource* output,
           std::uint32_t pointer) {
          // Set in bind_output. The request notes the output's name, so a test can compare it with
          // its options.
          auto* global = static_cast<OutputGlobal*>(wl_resource_get_user_data(output));
          open_stream(client, resource, id,
                      {.output = global->state->options.outputs[global->index].name, .pointer = pointer});
        },
    .stream_window =
        [](wl_client* client, wl_resource* resource, std::uint32_t id, const char* uuid,
           std::uint32_t pointer) {
          // The uuid is not looked up: one that no window has is recorded and answered like the
          // rest.
          open_stream(client, resource, id, {.window = uuid, .pointer = pointer});
        },
    .destroy = destroy_request,
    .stream_virtual_output = ignore_request,
    .stream_region = ignore_request,
};

FakeKwin::FakeKwin(Options options, const std::filesystem::path& runtime_dir)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.display = wl_display_create();
  s.socket_path = runtime_dir / s.socket_name;
  const std::string path = s.socket_path.string();
  std::error_code ignored;
  // A socket file already at that path would make bind() fail.
  std::filesystem::remove(s.socket_path, ignored);  // left by an earlier fake of the same test
  // Bound by hand to a full path, so the test process's own XDG_RUNTIME_DIR does not matter to the
  // server.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || wl_display_add_socket_fd(s.display, fd) != 0)
    throw std::runtime_error("fake KWin: cannot listen on " + path);

  // In place before the thread runs the loop, so the first client is counted too.
  s.client_created.listener.notify = State::client_came;
  wl_display_add_client_created_listener(s.display, &s.client_created.listener);
  for (std::size_t i = 0; i < s.options.outputs.size(); ++i) {
    auto& global = s.output_globals.emplace_back(std::make_unique<State::OutputGlobal>(&s, i));
    wl_global_create(s.display, &wl_output_interface, static_cast<int>(s.options.outputs[i].version),
                     global.get(), State::bind_output);
  }
  // A global switched off is not announced at all, as on a compositor without that protocol.
  if (s.options.window_management)
    wl_global_create(s.display, &org_kde_plasma_window_management_interface,
                     static_cast<int>(s.options.window_management_version), &s,
                     State::bind_window_management);
  if (s.options.screencast)
    wl_global_create(s.display, &zkde_screencast_unstable_v1_interface,
                     static_cast<int>(s.options.screencast_version), &s, State::bind_screencast);
  // Needed before the thread starts, since run() watches it at once.
  s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.thread = std::thread([&s] { s.run(); });
}

FakeKwin::~FakeKwin() {
  State& s = *state_;
  // Posted instead of set directly, because the loop may be blocked in its dispatch and has to be
  // woken.
  s.post([&s] { s.stopping = true; });
  // Comes before wake_fd is closed, as run() uses it until it returns.
  s.thread.join();
  ::close(s.wake_fd);
  std::error_code ignored;
  std::filesystem::remove(s.socket_path, ignored);
}

const std::string& FakeKwin::socket_name() const { return state_->socket_name; }

std::vector<FakeKwin::StreamRequest> FakeKwin::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int FakeKwin::clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->clients;
}

int FakeKwin::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool FakeKwin::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
  // Counts all requests so far, ended ones included, so `count` is a total and not a number of new
  // ones.
  return state_->wait(limit, [&] { return state_->requests.size() >= count; });
}

bool FakeKwin::wait_for_end(std::size_t request, std::chrono::milliseconds limit) {
  // The bounds check lets a test wait for a request that has not arrived yet.
  return state_->wait(limit,
                      [&] { return request < state_->requests.size() && state_->requests[request].ended; });
}

bool FakeKwin::wait_for_clients(int count, std::chrono::milliseconds limit) {
  // Exact, not "at least": waiting for 0 means that everyone has left, and is also true before
  // anyone has come.
  return state_->wait(limit, [&] { return state_->clients == count; });
}

void FakeKwin::close_streams() {
  State& s = *state_;
  // Returns before the events are sent; they leave with the loop's next flush. The streams stay
  // live until the client closes them or disconnects, so wait_for_end() shows whether it reacted.
  s.post([&s] {
    for (wl_resource* stream : std::vector(s.live_streams))
      zkde_screencast_stream_unstable_v1_send_closed(stream);
  });
}

}  // namespace kestrune::testing
