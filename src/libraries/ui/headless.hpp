#pragma once
// An in-memory page for tests: applies the renderer's edits to a small DOM,
// finds and reads elements, fires events that bubble as in the page, and
// answers page calls from scripted handlers.
//
//   ui::HeadlessDom dom;
//   dom.mount(ui::component(Counter));
//   dom.click(dom.get(by_tag("button")));
//   EXPECT_EQ(dom.text(dom.get(by_class("count"))), "1");

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/backend.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"
#include "ui/renderer.hpp"

namespace kestrune::ui {

class HeadlessDom;

// Which elements a query selects; combine with &&.
struct Query {
  std::function<bool(const HeadlessDom&, NodeId)> match;
  std::string description;
};
[[nodiscard]] Query by_tag(std::string tag);
[[nodiscard]] Query by_class(std::string name);  // one class among the element's classes
[[nodiscard]] Query by_id(std::string id);
[[nodiscard]] Query by_attr(std::string name, std::optional<std::string> value = std::nullopt);
// The innermost elements whose whole text is exactly `text`.
[[nodiscard]] Query by_text(std::string text);
[[nodiscard]] Query operator&&(Query a, Query b);

// A script the page was asked to run, as the test answers it.
class PageScript {
 public:
  [[nodiscard]] const std::string& script() const { return call_.script; }
  [[nodiscard]] const PageCall& call() const { return call_; }
  // What the script would send with channel.send.
  void send(Json value);
  // The script's end: its return value or its error.
  void finish(Result<Json> answer);
  // Values the native side sent to the script with Eval::send.
  [[nodiscard]] const std::vector<Json>& received() const { return received_; }
  [[nodiscard]] bool finished() const { return finished_; }
  // The native side stopped listening (the Eval was dropped).
  [[nodiscard]] bool abandoned() const { return abandoned_; }

 private:
  friend class HeadlessDom;
  PageScript(HeadlessDom& dom, PageCalls::CallId id, PageCall call)
      : dom_(&dom), id_(id), call_(std::move(call)) {}
  HeadlessDom* dom_;
  PageCalls::CallId id_;
  PageCall call_;
  std::vector<Json> received_;
  bool finished_ = false;
  bool abandoned_ = false;
};

class HeadlessDom final : public Backend {
 public:
  HeadlessDom();
  HeadlessDom(const HeadlessDom&) = delete;
  HeadlessDom& operator=(const HeadlessDom&) = delete;
  ~HeadlessDom() override;

  [[nodiscard]] Runtime& runtime() { return runtime_; }
  [[nodiscard]] Renderer& renderer() { return *renderer_; }

  // Mounts `root` and settles.
  void mount(Element root);
  // Loads the page anew, as after a crash of the web process: every node but
  // the mount point, the document and the window goes, with what they listen
  // to and the focus; the renderer builds the page again, then it settles.
  void reload();
  // Renders and runs ready UI tasks (when an rt::Runtime exists) until
  // nothing is left to do.
  void settle();
  // For rt::FakeClock(settler()): renders between the timers it fires.
  [[nodiscard]] std::function<void()> settler() {
    return [this] { settle(); };
  }

  // --- finding and reading ---
  // Matches below `within` (the whole page by default), in document order.
  [[nodiscard]] std::vector<NodeId> find_all(const Query& q, NodeId within = kRootNode) const;
  [[nodiscard]] std::optional<NodeId> find(const Query& q, NodeId within = kRootNode) const;
  // The first match; throws std::runtime_error naming the query when there is none.
  [[nodiscard]] NodeId get(const Query& q, NodeId within = kRootNode) const;
  [[nodiscard]] bool exists(NodeId node) const { return nodes_.contains(node); }
  [[nodiscard]] NodeId root() const { return kRootNode; }
  [[nodiscard]] std::string tag(NodeId node) const;
  [[nodiscard]] std::string text(NodeId node) const;  // all text below, like textContent
  [[nodiscard]] std::optional<std::string> attr(NodeId node, const std::string& name) const;
  [[nodiscard]] bool has_class(NodeId node, const std::string& name) const;
  [[nodiscard]] std::vector<NodeId> children(NodeId node) const;  // element and text children
  [[nodiscard]] std::vector<NodeId> child_elements(NodeId node) const;
  [[nodiscard]] NodeId parent(NodeId node) const;
  [[nodiscard]] std::string inner_html(NodeId node) const;  // as set by raw inner HTML
  // What a control shows, as the page keeps it: the user's typing and clicks
  // change it, and rendered "value"/"checked" attributes set it unless the
  // user has edited the control since that render's input.
  [[nodiscard]] std::string value(NodeId node) const;
  [[nodiscard]] bool checked(NodeId node) const;
  [[nodiscard]] bool listens(NodeId node, EventKind kind) const;
  [[nodiscard]] bool listens(NodeId node, std::string_view name) const;
  // Whether the page would wait for the listener's decision (false when not listening).
  [[nodiscard]] bool waits_for(NodeId node, EventKind kind) const;
  // The subtree as markup, for failure messages.
  [[nodiscard]] std::string html(NodeId node = kRootNode) const;

  // --- events (each settles afterwards) ---
  struct Fired {
    bool handled = false;            // some listener ran
    bool default_prevented = false;  // a listener prevented the default action
    bool waited = false;             // the page would have waited for a listener's decision
  };
  // Runs the listeners from `target` outwards, as the page does; a disabled
  // control gets no pointer or form events, and a key the page would wait
  // on reaches a listening element marked html::key_text with its field_text
  // unless `data` has one.
  Fired fire(NodeId target, EventKind kind, EventData data = {});
  // Any event by its DOM name ("paste"), as html::on_event listens to it.
  Fired fire(NodeId target, std::string name, EventData data = {});
  Fired click(NodeId target);
  // Types into a control: sets its value, as the user would, and fires "input".
  Fired input(NodeId target, std::string value);
  // Clicks a checkbox (flips it) or a radio button (checks it) and fires
  // "input" and "change" with "true" or "false".
  Fired toggle(NodeId target);
  Fired key_down(NodeId target, std::string key, Modifiers modifiers = {});

  // --- page calls ---
  // Scripts containing `fragment` are handed to `handler` as they start.
  void on_script(std::string fragment, std::function<void(PageScript&)> handler);
  // Every script started so far, oldest first.
  [[nodiscard]] std::vector<PageScript*> scripts();
  void set_metrics(NodeId node, ElementMetrics metrics) { metrics_[node] = metrics; }
  // Measurements wait from now on, as if their answers were on their way
  // back: each is taken as the element is when it is asked for.
  void hold_measurements() { holding_measurements_ = true; }
  // The elements measured so far (each measure call), to count a screen's asks of the page.
  [[nodiscard]] std::size_t measurements() const { return measurements_; }
  // Delivers the waiting answers, oldest first, and ends the hold. What they
  // wake runs at the next settle, as behind anything the page sent after them.
  void release_measurements();
  void set_dropped_file(std::uint64_t token, std::string bytes) { files_[token] = std::move(bytes); }
  [[nodiscard]] std::optional<NodeId> focused() const { return focused_; }
  // The text the page script of an editable element keeps in it (the
  // composer's), which its key events carry when it is marked html::key_text;
  // without one a control gives its value and any other element its text.
  void set_field_text(NodeId node, std::string text) { this->node(node).field_text = std::move(text); }
  [[nodiscard]] std::string field_text(NodeId node) const;
  // The selection as the user made it; typing with input() puts the caret at the end.
  void set_selection(NodeId node, TextSelection selection) { this->node(node).selection = selection; }
  [[nodiscard]] const std::vector<std::pair<NodeId, ScrollIntoViewOptions>>& scrolled_into_view() const {
    return scrolled_;
  }

  // --- edits ---
  // Batches wait from now on, as if still on their way to the page, so a
  // test can act on the page between a render and its arrival.
  void hold_edits() { holding_ = true; }
  // Applies the `count` oldest waiting batches; releasing all ends the hold.
  void release_edits(std::size_t count = SIZE_MAX);
  [[nodiscard]] std::size_t held_batches() const { return held_.size(); }
  [[nodiscard]] std::size_t edit_count() const { return edit_count_; }
  [[nodiscard]] const EditBatch& last_batch() const { return last_batch_; }
  void reset_edit_count() { edit_count_ = 0; }

  // Backend
  void apply(const EditBatch& batch) override;
  void request_flush() override { flush_requested_ = true; }
  void start_call(PageCalls::CallId id, const PageCall& call) override;
  void send_to_call(PageCalls::CallId id, const Json& value) override;
  void end_call(PageCalls::CallId id) override;

 private:
  friend class PageScript;
  struct Node {
    bool is_text = false;
    std::string tag{};
    std::string text{};
    std::vector<Attribute> attributes{};
    std::vector<NodeId> children{};
    NodeId parent = 0;
    std::vector<std::pair<std::string, bool>> listening{};  // event, whether the page waits
    std::string inner_html{};
    // Form state, as the page's properties hold it.
    std::string value{};
    bool checked = false;
    std::uint64_t user_edits = 0;
    TextSelection selection{};                // bytes of value (of the text when it has none)
    std::optional<std::string> field_text{};  // set_field_text
  };
  void apply_now(const EditBatch& batch);
  void apply_edit(const Edit& e);
  Fired user_edit(NodeId target, EventKind kind, std::string value);
  void detach(NodeId node);
  void erase_subtree(NodeId node);
  void insert(NodeId parent, NodeId child, std::size_t index);
  void walk(NodeId node, const std::function<void(NodeId)>& visit) const;
  void answer_element_call(PageCalls::CallId id, const PageCall& call);
  void write_html(NodeId node, std::string& out) const;
  const Node& node(NodeId id) const;
  Node& node(NodeId id);

  Runtime runtime_;
  std::unique_ptr<Renderer> renderer_;
  std::unordered_map<NodeId, Node> nodes_;
  bool flush_requested_ = false;
  bool in_call_ = false;  // answering inside start_call: the caller is mid-render or mid-handler
  std::size_t edit_count_ = 0;
  EditBatch last_batch_;
  bool holding_ = false;
  std::deque<EditBatch> held_;
  bool holding_measurements_ = false;
  std::size_t measurements_ = 0;
  std::vector<std::pair<PageCalls::CallId, Json>> held_measurements_;
  std::vector<std::pair<std::string, std::function<void(PageScript&)>>> script_handlers_;
  std::map<PageCalls::CallId, std::unique_ptr<PageScript>> scripts_;
  std::unordered_map<NodeId, ElementMetrics> metrics_;
  std::unordered_map<std::uint64_t, std::string> files_;
  std::optional<NodeId> focused_;
  std::vector<std::pair<NodeId, ScrollIntoViewOptions>> scrolled_;
};

}  // namespace kestrune::ui
