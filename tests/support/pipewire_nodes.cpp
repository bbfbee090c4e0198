/*
 * Takes snapshots of the daemon's nodes and builds the two waits on them. Each snapshot opens its
 * own connection, lets the registry announce what exists and runs a main loop until the daemon
 * answers a sync request. The callbacks in Pass fill the list and stop the loop, and a timer or a
 * core error stops it without an answer. The waits repeat whole snapshots instead of keeping a
 * connection open.
 */
#include "support/pipewire_nodes.hpp"

#include <pipewire/pipewire.h>

#include <thread>

#include "screenshare/pipewire_loop.hpp"

// PipeWire's proxy macros compare a signed version with an unsigned one.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace kestrune::testing {

namespace {

// The state of one snapshot, handed to the callbacks as their void pointer. Only the matching sync
// answer sets done, which tells a complete list from one cut short.
struct Pass {
  pw_main_loop* loop = nullptr;
  int seq = 0;
  bool done = false;
  std::vector<PipeWireNode> nodes;

  static void on_global(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* dict) {
    auto* p = static_cast<Pass*>(self);
    // The string_view makes this compare the text, not the pointers.
    if (std::string_view(type) != PW_TYPE_INTERFACE_Node || !dict) return;
    PipeWireNode node;
    node.id = id;
    const spa_dict_item* item;
    // Keys and values are copied because the dictionary is only valid during the callback.
    spa_dict_for_each(item, dict) {
      if (item->key && item->value) node.props[item->key] = item->value;
    }
    // A node without a serial gives an empty string, which parses to 0.
    node.serial = std::strtoull(node.prop("object.serial").c_str(), nullptr, 10);
    p->nodes.push_back(std::move(node));
  }
  static void on_done(void* self, std::uint32_t id, int seq) {
    auto* p = static_cast<Pass*>(self);
    // An answer to some other sync must not end the pass, so the number has to match too.
    if (id == PW_ID_CORE && seq == p->seq) {
      p->done = true;
      pw_main_loop_quit(p->loop);
    }
  }
  static void on_error(void* self, std::uint32_t id, int, int, const char*) {
    auto* p = static_cast<Pass*>(self);
    // An error on the core ends the pass with done still false; errors on other objects leave it
    // running.
    if (id == PW_ID_CORE) pw_main_loop_quit(p->loop);
  }
};

}  // namespace

std::vector<PipeWireNode> list_pipewire_nodes() {
  screenshare::pipewire::init();
  Pass pass;
  pass.loop = pw_main_loop_new(nullptr);
  if (!pass.loop) return {};
  pw_context* context = pw_context_new(pw_main_loop_get_loop(pass.loop), nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (core) {
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    spa_hook core_listener{}, registry_listener{};
    // The listeners keep a pointer to these tables rather than a copy, hence the static storage.
    static constexpr pw_core_events core_events = {
        .version = PW_VERSION_CORE_EVENTS, .done = &Pass::on_done, .error = &Pass::on_error};
    static constexpr pw_registry_events registry_events = {.version = PW_VERSION_REGISTRY_EVENTS,
                                                           .global = &Pass::on_global};
    pw_core_add_listener(core, &core_listener, &core_events, &pass);
    pw_registry_add_listener(registry, &registry_listener, &registry_events, &pass);
    // The daemon handles requests in order, so the nodes known when the registry was asked for are
    // announced before this sync is answered.
    pass.seq = pw_core_sync(core, PW_ID_CORE, 0);
    // A daemon that does not answer ends the pass after two seconds.
    spa_source* timer = pw_loop_add_timer(
        pw_main_loop_get_loop(pass.loop),
        [](void* loop, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(loop)); }, pass.loop);
    // Fires once, 2 s from now: the zero interval means no repeat, and the false below makes the
    // time relative.
    timespec when{2, 0}, never{0, 0};
    pw_loop_update_timer(pw_main_loop_get_loop(pass.loop), timer, &when, &never, false);
    pw_main_loop_run(pass.loop);
    // Taken down in reverse: timer and hooks first, then the registry, the connection, the context
    // and last the loop they all run on.
    pw_loop_destroy_source(pw_main_loop_get_loop(pass.loop), timer);
    spa_hook_remove(&registry_listener);
    spa_hook_remove(&core_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(core);
  }
  if (context) pw_context_destroy(context);
  pw_main_loop_destroy(pass.loop);
  // A partial list is dropped, so the caller sees either a full pass or nothing.
  if (!pass.done) return {};
  return std::move(pass.nodes);
}

std::optional<PipeWireNode> wait_for_pipewire_node(const std::function<bool(const PipeWireNode&)>& match,
                                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // At least one pass is made, even with a limit of zero. The limit is checked between passes, so
  // a slow pass can run beyond it.
  do {
    for (auto& node : list_pipewire_nodes())
      if (match(node)) return std::move(node);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool wait_for_no_pipewire_node(const std::function<bool(const PipeWireNode&)>& match,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    bool any = false;
    for (const auto& node : list_pipewire_nodes()) any |= match(node);
    // An empty list returns true at once, also when it is empty because the daemon gave no answer.
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace kestrune::testing
