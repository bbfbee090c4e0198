/*
 * Keeps a page as a map of nodes and plays the browser's part for the renderer. Edits enter
 * through apply, which queues them while a hold is on and otherwise runs them one by one against
 * the map; events enter through fire, which follows parent links outwards from a target and hands
 * listening nodes to the renderer. Mounts, reloads and delivered events end in settle, which
 * alternates ready UI tasks with renderer flushes, so the tree can be read straight afterwards.
 * Page calls come in through start_call: scripts go to registered handlers, and other calls are
 * answered from state kept here. Ids up to kWindowNode are the fixed frame of body, document and
 * window, which outlives a reload.
 */
#include "ui/headless.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <sodium.h>

#include "base/html_escape.hpp"
#include "rt/runtime.hpp"

namespace kestrune::ui {

namespace {

// Words apart by white space (class lists, key lists).
std::vector<std::string> split_classes(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string c; in >> c;) out.push_back(c);
  return out;
}

// Controls whose selection is in their value, not their text.
bool is_control(const std::string& tag) { return tag == "input" || tag == "textarea"; }

// Kinds left out, such as keydown and mounted, still reach a disabled target.
bool blocked_when_disabled(EventKind k) {
  switch (k) {
    case EventKind::click:
    case EventKind::dblclick:
    case EventKind::input:
    case EventKind::change:
    case EventKind::mousedown:
    case EventKind::mouseup:
    case EventKind::contextmenu:
      return true;
    default:
      return false;
  }
}

std::string base64(const std::string& bytes) {
  // The macro counts the terminating zero that sodium writes: 3 bytes need 4 characters plus 1, so
  // out starts at 5 and is cut to 4 below. Empty input starts at 1 and ends as an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

Query by_tag(std::string tag) {
  return {[tag](const HeadlessDom& d, NodeId n) { return d.tag(n) == tag; }, "tag " + tag};
}

Query by_class(std::string name) {
  return {[name](const HeadlessDom& d, NodeId n) { return d.has_class(n, name); }, "class " + name};
}

Query by_id(std::string id) {
  // An element without an id matches no query, not even one for an empty id, because an empty
  // optional equals no string.
  return {[id](const HeadlessDom& d, NodeId n) { return d.attr(n, "id") == id; }, "id " + id};
}

Query by_attr(std::string name, std::optional<std::string> value) {
  std::string desc = "attribute " + name + (value ? "=" + *value : "");
  return {[name, value](const HeadlessDom& d, NodeId n) {
            auto v = d.attr(n, name);
            // Without a wanted value the attribute only has to be present, even if it is empty.
            return v && (!value || *v == *value);
          },
          desc};
}

Query by_text(std::string text) {
  return {[text](const HeadlessDom& d, NodeId n) {
            if (d.text(n) != text) return false;
            // Looking one level down is enough: if a deeper element had the whole text, the child
            // around it would have it too. For "Hi", a p holding only a b with "Hi" yields just
            // the b.
            for (NodeId c : d.child_elements(n))
              if (d.text(c) == text) return false;
            return true;
          },
          "text \"" + text + "\""};
}

Query operator&&(Query a, Query b) {
  // Built before a and b are moved into the lambda, which would leave their descriptions empty.
  std::string desc = a.description + " and " + b.description;
  return {[a = std::move(a), b = std::move(b)](const HeadlessDom& d, NodeId n) {
            return a.match(d, n) && b.match(d, n);
          },
          desc};
}

void PageScript::send(Json value) {
  dom_->renderer().page_calls()->message(id_, std::move(value));
  // Within a script handler start_call is still on the stack, perhaps beneath a flush, and
  // settling would enter the renderer again. The work then waits for the next settle.
  if (!dom_->in_call_) dom_->settle();
}

void PageScript::finish(Result<Json> answer) {
  // The first answer wins. The flag is set before the answer is passed on, so a second finish made
  // by code that this one wakes is ignored as well.
  if (finished_) return;
  finished_ = true;
  dom_->renderer().page_calls()->finish(id_, std::move(answer));
  if (!dom_->in_call_) dom_->settle();
}

HeadlessDom::HeadlessDom() {
  nodes_[kRootNode].tag = "body";
  // Events bubble from the body to the document and the window, as in the page.
  nodes_[kDocumentNode].tag = "#document";
  nodes_[kWindowNode].tag = "#window";
  // Only the parent links are set: neither document nor window lists a child, so events climb
  // through them while walks and markup from the body never meet them. The window's parent stays
  // 0, which ends the climb.
  nodes_[kRootNode].parent = kDocumentNode;
  nodes_[kDocumentNode].parent = kWindowNode;
  renderer_ = std::make_unique<Renderer>(runtime_, *this);
}

// Members die in reverse order of declaration, so without this the renderer would outlive the
// nodes, scripts and queues. Destroying it first means that a call it makes back into this object
// during teardown still finds them.
HeadlessDom::~HeadlessDom() { renderer_.reset(); }

void HeadlessDom::mount(Element root) {
  renderer_->mount(std::move(root));
  settle();
}

void HeadlessDom::reload() {
  // The frame nodes have the lowest ids, so this comparison spares exactly them. The tree must be
  // emptied before page_reloaded makes the renderer build it again.
  std::erase_if(nodes_, [](const auto& entry) { return entry.first > kWindowNode; });
  for (NodeId id : {kRootNode, kDocumentNode, kWindowNode}) {
    nodes_[id].children.clear();
    nodes_[id].listening.clear();
  }
  focused_.reset();
  // Waiting batches name nodes that are now gone, so they are dropped. The hold ends too, or the
  // rebuilt page would be queued instead of shown.
  held_.clear();
  holding_ = false;
  renderer_->page_reloaded();
  settle();
}

void HeadlessDom::settle() {
  // Ready UI tasks and renders feed each other; run both until neither has work.
  for (int i = 0; i < 1000; ++i) {
    // Without a runtime, or away from the UI thread, no tasks are run and only rendering is done.
    if (rt::Runtime::try_current() && rt::is_ui_thread()) rt::run_until_idle();
    if (!flush_requested_ && !runtime_.has_pending_work()) return;
    // Cleared before the flush, so that a request made during it survives and brings another
    // round.
    flush_requested_ = false;
    renderer_->flush();
  }
}

const HeadlessDom::Node& HeadlessDom::node(NodeId id) const {
  auto it = nodes_.find(id);
  // Reading a removed node fails loudly here; callers that may hold a stale id ask exists first.
  if (it == nodes_.end()) throw std::out_of_range("headless dom: no node " + std::to_string(id));
  return it->second;
}

HeadlessDom::Node& HeadlessDom::node(NodeId id) {
  return const_cast<Node&>(static_cast<const HeadlessDom&>(*this).node(id));
}

// Unlinks the node from its parent but keeps it and its subtree in the map, so it can be inserted
// elsewhere. A parent of 0 means it is not attached.
void HeadlessDom::detach(NodeId id) {
  Node& n = node(id);
  if (n.parent) std::erase(node(n.parent).children, id);
  n.parent = 0;
}

// Leaves the id in the parent's child list, so callers must detach the node or clear that list
// themselves. An unknown id is ignored.
void HeadlessDom::erase_subtree(NodeId id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  auto children = it->second.children;
  for (NodeId c : children) erase_subtree(c);
  // An element that leaves the page cannot keep the focus.
  if (focused_ == id) focused_.reset();
  nodes_.erase(id);
}

void HeadlessDom::insert(NodeId parent, NodeId child, std::size_t index) {
  detach(child);
  auto& list = node(parent).children;
  // An index past the end is cut to the list's size, which is how append_child can pass SIZE_MAX.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), child);
  node(child).parent = parent;
}

void HeadlessDom::apply(const EditBatch& batch) {
  if (holding_) {
    held_.push_back(batch);
    return;
  }
  apply_now(batch);
}

void HeadlessDom::release_edits(std::size_t count) {
  // The hold ends only if the count outlasts the queue. With two batches waiting, a count of 2
  // applies both and goes on holding; the default count applies both and lifts the hold.
  for (; count > 0 && !held_.empty(); --count) {
    EditBatch batch = std::move(held_.front());
    held_.pop_front();
    apply_now(batch);
  }
  if (held_.empty() && count > 0) holding_ = false;
}

void HeadlessDom::apply_now(const EditBatch& batch) {
  // Counts the edits at the top of the batch, so a create_tree is one edit however many parts it
  // builds. Held batches count when they are applied, not when they arrive.
  edit_count_ += batch.size();
  last_batch_ = batch;
  for (const Edit& e : batch) apply_edit(e);
}

void HeadlessDom::apply_edit(const Edit& e) {
  auto position = [&](NodeId ref) {
    const auto& siblings = node(node(ref).parent).children;
    return static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), ref) - siblings.begin());
  };
  // As the page does: rendered form state gives way to the user's newer edits.
  auto current = [](const Node& n, std::uint64_t seen) { return n.user_edits == 0 || seen >= n.user_edits; };
  {
    switch (e.op) {
      case EditOp::create_tree:
        for (const Edit& part : e.build) apply_edit(part);
        break;
      case EditOp::create_element:
        // The new node has no parent yet; a later append or insert edit places it.
        nodes_[e.node] = Node{.tag = e.name};
        break;
      case EditOp::create_text:
        nodes_[e.node] = Node{.is_text = true, .text = e.value};
        break;
      case EditOp::set_attribute: {
        Node& n = node(e.node);
        auto it = std::find_if(n.attributes.begin(), n.attributes.end(),
                               [&](const Attribute& a) { return a.name == e.name; });
        // The attribute is updated in any case; only the live value and checked state below depend
        // on the user's edits.
        if (it == n.attributes.end())
          n.attributes.push_back({e.name, e.value});
        else
          it->value = e.value;
        if (e.name == "value" && current(n, e.other)) n.value = e.value;
        // The mere presence of "checked" ticks the control, whatever its value says.
        if (e.name == "checked" && current(n, e.other)) n.checked = true;
        break;
      }
      case EditOp::remove_attribute: {
        Node& n = node(e.node);
        std::erase_if(n.attributes, [&](const Attribute& a) { return a.name == e.name; });
        if (e.name == "value" && current(n, e.other)) n.value.clear();
        if (e.name == "checked" && current(n, e.other)) n.checked = false;
        break;
      }
      case EditOp::set_text:
        node(e.node).text = e.value;
        break;
      case EditOp::set_inner_html: {
        // The raw markup replaces the node's children and is stored as a string, not parsed, so
        // queries do not find elements inside it.
        auto children = node(e.node).children;
        for (NodeId c : children) erase_subtree(c);
        node(e.node).children.clear();
        node(e.node).inner_html = e.value;
        break;
      }
      case EditOp::append_child:
        insert(e.node, e.other, SIZE_MAX);
        break;
      case EditOp::insert_before: {
        // The moved node must leave its old place before the position is worked out. Moving a
        // before c in a, b, c: without a, c is at 1, giving b, a, c. Measured first, c would be at
        // 2, and a would land behind it once insert detached it.
        detach(e.other);
        insert(node(e.node).parent, e.other, position(e.node));
        break;
      }
      case EditOp::insert_after: {
        detach(e.other);
        insert(node(e.node).parent, e.other, position(e.node) + 1);
        break;
      }
      case EditOp::remove:
        // Detached first, since erase_subtree would leave the id behind in the parent's list.
        detach(e.node);
        erase_subtree(e.node);
        break;
      case EditOp::listen: {
        auto& l = node(e.node).listening;
        auto it = std::find_if(l.begin(), l.end(), [&](const auto& x) { return x.first == e.name; });
        // Listening again to the same name only changes whether the page waits, so a name appears
        // once per node.
        if (it == l.end())
          l.emplace_back(e.name, e.flag);
        else
          it->second = e.flag;
        break;
      }
      case EditOp::unlisten:
        std::erase_if(node(e.node).listening, [&](const auto& x) { return x.first == e.name; });
        break;
    }
  }
}

void HeadlessDom::walk(NodeId id, const std::function<void(NodeId)>& visit) const {
  // Visiting a node before its children gives document order, on which find and get rely for their
  // first match.
  visit(id);
  for (NodeId c : node(id).children) walk(c, visit);
}

std::vector<NodeId> HeadlessDom::find_all(const Query& q, NodeId within) const {
  std::vector<NodeId> out;
  walk(within, [&](NodeId n) {
    // The starting element itself and text nodes are never matches.
    if (n != within && !node(n).is_text && q.match(*this, n)) out.push_back(n);
  });
  return out;
}

std::optional<NodeId> HeadlessDom::find(const Query& q, NodeId within) const {
  auto all = find_all(q, within);
  if (all.empty()) return std::nullopt;
  return all.front();
}

NodeId HeadlessDom::get(const Query& q, NodeId within) const {
  auto found = find(q, within);
  // The message shows the whole page, even when the search was limited to one subtree.
  if (!found) throw std::runtime_error("headless dom: no element with " + q.description + " in " + html());
  return *found;
}

std::string HeadlessDom::tag(NodeId id) const { return node(id).tag; }

std::string HeadlessDom::text(NodeId id) const {
  const Node& n = node(id);
  if (n.is_text) return n.text;
  std::string out;
  // Raw markup counts as text with its tags skipped: "a<b>x</b>" gives "ax". It comes before the
  // children, as in write_html.
  if (!n.inner_html.empty()) {
    bool in_tag = false;
    for (char c : n.inner_html) {
      if (c == '<')
        in_tag = true;
      else if (c == '>')
        in_tag = false;
      else if (!in_tag)
        out += c;
    }
  }
  for (NodeId c : n.children) out += text(c);
  return out;
}

std::optional<std::string> HeadlessDom::attr(NodeId id, const std::string& name) const {
  for (const Attribute& a : node(id).attributes)
    if (a.name == name) return a.value;
  return std::nullopt;
}

bool HeadlessDom::has_class(NodeId id, const std::string& name) const {
  auto c = attr(id, "class");
  if (!c) return false;
  // Compares whole words, so "btn" is not found in "btn-large".
  auto all = split_classes(*c);
  return std::find(all.begin(), all.end(), name) != all.end();
}

std::vector<NodeId> HeadlessDom::children(NodeId id) const { return node(id).children; }

std::vector<NodeId> HeadlessDom::child_elements(NodeId id) const {
  std::vector<NodeId> out;
  for (NodeId c : node(id).children)
    if (!node(c).is_text) out.push_back(c);
  return out;
}

NodeId HeadlessDom::parent(NodeId id) const { return node(id).parent; }

std::string HeadlessDom::inner_html(NodeId id) const { return node(id).inner_html; }

std::string HeadlessDom::value(NodeId id) const { return node(id).value; }

bool HeadlessDom::checked(NodeId id) const { return node(id).checked; }

bool HeadlessDom::listens(NodeId id, std::string_view name) const {
  const auto& l = node(id).listening;
  return std::any_of(l.begin(), l.end(), [&](const auto& x) { return x.first == name; });
}

bool HeadlessDom::listens(NodeId id, EventKind kind) const {
  const auto& l = node(id).listening;
  return std::any_of(l.begin(), l.end(), [&](const auto& x) { return x.first == event_name(kind); });
}

bool HeadlessDom::waits_for(NodeId id, EventKind kind) const {
  const auto& l = node(id).listening;
  return std::any_of(l.begin(), l.end(),
                     [&](const auto& x) { return x.first == event_name(kind) && x.second; });
}

void HeadlessDom::write_html(NodeId id, std::string& out) const {
  const Node& n = node(id);
  if (n.is_text) {
    base::append_html_escaped(out, n.text, base::HtmlQuotes::escaped);
    return;
  }
  out += "<" + n.tag;
  for (const Attribute& a : n.attributes) {
    out += " " + a.name + "=\"";
    base::append_html_escaped(out, a.value, base::HtmlQuotes::escaped);
    out += "\"";
  }
  // Raw markup is written as it stands, whereas text and attribute values are escaped.
  out += ">" + n.inner_html;
  for (NodeId c : n.children) write_html(c, out);
  out += "</" + n.tag + ">";
}

std::string HeadlessDom::html(NodeId id) const {
  std::string out;
  write_html(id, out);
  return out;
}

std::string HeadlessDom::field_text(NodeId id) const {
  const Node& n = node(id);
  if (n.field_text) return *n.field_text;
  return is_control(n.tag) ? n.value : text(id);
}

HeadlessDom::Fired HeadlessDom::fire(NodeId target, EventKind kind, EventData data) {
  Fired result;
  // Only the target's own attribute is looked at, not that of its ancestors. A blocked event
  // returns at once, without listeners or a settle.
  if (blocked_when_disabled(kind) && attr(target, "disabled")) return result;
  if (data.path.empty())
    for (NodeId n = target; n > kWindowNode && exists(n); n = node(n).parent) data.path.push_back(n);
  // As the page does, each listener's element marked key_text lends its own
  // text to a key the page waits on there.
  const bool key = kind == EventKind::keydown || kind == EventKind::keyup;
  const bool lends_text = key && !data.field_text;
  const std::string key_text(wire_name(PageAttribute::key_text));
  auto waits_on_key = [&](NodeId n) {
    if (!waits_for(n, kind)) return false;
    const auto keys = attr(n, std::string(wire_name(PageAttribute::decided_keys)));
    // Without a list the page waits on each key, and ctrl, alt or meta bypass the list. With
    // "Enter Tab", a plain "a" is not waited on but ctrl+a is; shift alone does not count.
    if (!keys || data.modifiers.ctrl || data.modifiers.alt || data.modifiers.meta) return true;
    const auto names = split_classes(*keys);
    return std::find(names.begin(), names.end(), data.key) != names.end();
  };
  // A key the page does not wait on there, and that the element does not
  // name among those it reports, is not told to its listener.
  auto reports_key = [&](NodeId n) {
    // With decided keys "Enter" on a waiting listener and reported keys "Escape", both of these
    // reach the listener and a plain "a" does not. Without a reported list every key does.
    if (!key || waits_on_key(n)) return true;
    const auto keys = attr(n, std::string(wire_name(PageAttribute::reported_keys)));
    if (!keys) return true;
    const auto names = split_classes(*keys);
    return std::find(names.begin(), names.end(), data.key) != names.end();
  };
  Event event(kind, data);
  for (NodeId n = target; n != 0 && exists(n); n = node(n).parent) {
    // A mounted event is dispatched even though no listen edit announced it.
    if ((listens(n, event.name()) && reports_key(n)) || kind == EventKind::mounted) {
      result.waited |= key ? waits_on_key(n) : waits_for(n, kind);
      if (lends_text) {
        // Each listener gets its own copy of the data, so the text lent by one marked element is
        // not seen by those further out.
        EventData own = data;
        if (attr(n, key_text) && waits_on_key(n)) own.field_text = field_text(n);
        Event at(kind, std::move(own));
        // The copy is a new event, so an earlier prevention is carried in, and what this listener
        // decides is carried back out for the rest of the walk.
        if (event.default_prevented()) at.prevent_default();
        result.handled |= renderer_->dispatch(n, at);
        if (at.default_prevented()) event.prevent_default();
        if (at.propagation_stopped()) event.stop_propagation();
      } else {
        result.handled |= renderer_->dispatch(n, event);
      }
    }
    // An event that does not bubble ends at the target, whether or not the target listens.
    if (event.propagation_stopped() || !event_bubbles(kind)) break;
  }
  result.default_prevented = event.default_prevented();
  settle();
  return result;
}

HeadlessDom::Fired HeadlessDom::fire(NodeId target, std::string name, EventData data) {
  const auto kind = event_kind(name);
  // A name with no kind of its own travels in the data under EventKind::other. A known name takes
  // the same route as the typed call, including the check for disabled controls.
  if (!kind) data.name = std::move(name);
  return fire(target, kind.value_or(EventKind::other), std::move(data));
}

HeadlessDom::Fired HeadlessDom::click(NodeId target) { return fire(target, EventKind::click); }

// One edit of the user. As the page does, the control numbers the edits
// that some listener reports.
HeadlessDom::Fired HeadlessDom::user_edit(NodeId target, EventKind kind, std::string value) {
  EventData d;
  d.value = std::move(value);
  // Finds the nearest listener that would hear the edit. If there is none, the count stays as it
  // is, so an edit that nobody was told of does not hold off rendered values.
  for (NodeId n = target; n != 0; n = node(n).parent) {
    if (listens(n, kind)) {
      d.target = target;
      // The count belongs to the control, not to the listening ancestor. It is raised before use,
      // so the first edit is 1 and 0 keeps meaning that none was reported.
      d.edit = ++node(target).user_edits;
      break;
    }
    if (!event_bubbles(kind)) break;
  }
  return fire(target, kind, std::move(d));
}

HeadlessDom::Fired HeadlessDom::input(NodeId target, std::string value) {
  // Checked here as well as in fire, because the value changes before the event is sent.
  if (attr(target, "disabled")) return {};
  node(target).value = value;
  node(target).selection = {value.size(), value.size()};
  return user_edit(target, EventKind::input, std::move(value));
}

HeadlessDom::Fired HeadlessDom::toggle(NodeId target) {
  if (attr(target, "disabled")) return {};
  Node& n = node(target);
  // Clicking a radio button that is already checked leaves it checked; any other control flips.
  n.checked = attr(target, "type") == "radio" ? true : !n.checked;
  const std::string value = n.checked ? "true" : "false";
  Fired a = user_edit(target, EventKind::input, value);
  // The input event has settled by now and its render may have removed the control, so n must not
  // be used any more and the change event is sent only if the control still exists.
  Fired b = exists(target) ? user_edit(target, EventKind::change, value) : Fired{};
  return {a.handled || b.handled, a.default_prevented || b.default_prevented};
}

HeadlessDom::Fired HeadlessDom::key_down(NodeId target, std::string key, Modifiers modifiers) {
  EventData d;
  d.key = std::move(key);
  d.modifiers = modifiers;
  return fire(target, EventKind::keydown, std::move(d));
}

void HeadlessDom::on_script(std::string fragment, std::function<void(PageScript&)> handler) {
  script_handlers_.emplace_back(std::move(fragment), std::move(handler));
}

std::vector<PageScript*> HeadlessDom::scripts() {
  std::vector<PageScript*> out;
  // The map is ordered by call id, so this is the order of starting as long as ids grow. Scripts
  // stay in the map after they end, which keeps these pointers valid for the life of the page.
  for (auto& [id, s] : scripts_) out.push_back(s.get());
  return out;
}

void HeadlessDom::start_call(PageCalls::CallId id, const PageCall& call) {
  if (call.kind != PageCall::Kind::script) {
    answer_element_call(id, call);
    return;
  }
  auto& script =
      *scripts_.emplace(id, std::unique_ptr<PageScript>(new PageScript(*this, id, call))).first->second;
  // The first registered fragment found in the script wins. A script that matches none stays open
  // until the test answers it through scripts().
  for (auto& [fragment, handler] : script_handlers_) {
    if (call.script.find(fragment) != std::string::npos) {
      in_call_ = true;
      // Clears the flag even if the handler throws; otherwise no later send or finish would
      // settle.
      struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
      } reset{in_call_};
      handler(script);
      break;
    }
  }
}

void HeadlessDom::answer_element_call(PageCalls::CallId id, const PageCall& call) {
  auto calls = renderer_->page_calls();
  // Reading a file names no element, so it is the one call here that needs no mounted node.
  const bool element_call = call.kind != PageCall::Kind::read_file;
  if (element_call && !exists(call.node)) {
    calls->finish(id, std::unexpected(Error("the element is not mounted")));
    return;
  }
  switch (call.kind) {
    case PageCall::Kind::measure: {
      ++measurements_;
      // An element with no metrics set is answered with default ones, not with an error.
      ElementMetrics m = metrics_.contains(call.node) ? metrics_[call.node] : ElementMetrics{};
      using F = MeasureField;
      auto key = [](F f) { return std::string(wire_name(f)); };
      Json answer{{key(F::x), m.x},
                  {key(F::y), m.y},
                  {key(F::width), m.width},
                  {key(F::height), m.height},
                  {key(F::scroll_top), m.scroll_top},
                  {key(F::scroll_left), m.scroll_left},
                  {key(F::scroll_width), m.scroll_width},
                  {key(F::scroll_height), m.scroll_height},
                  {key(F::client_width), m.client_width},
                  {key(F::client_height), m.client_height}};
      if (holding_measurements_)
        held_measurements_.emplace_back(id, std::move(answer));
      else
        calls->finish(id, std::move(answer));
      break;
    }
    case PageCall::Kind::focus:
      // Only the record changes; no focus event is fired.
      focused_ = call.node;
      calls->finish(id, Json(nullptr));
      break;
    case PageCall::Kind::blur:
      // Blurring an element that does not have the focus leaves the focus where it is.
      if (focused_ == call.node) focused_.reset();
      calls->finish(id, Json(nullptr));
      break;
    case PageCall::Kind::selection: {
      const Node& n = node(call.node);
      const std::size_t size = is_control(n.tag) ? n.value.size() : text(call.node).size();
      // The stored selection may be older than the text. If it stands at 5 and a render has since
      // set the value to "abc", the answer is 3 for both ends.
      calls->finish(
          id, Json{{"start", std::min(n.selection.start, size)}, {"end", std::min(n.selection.end, size)}});
      break;
    }
    case PageCall::Kind::select: {
      Node& n = node(call.node);
      const std::size_t size = is_control(n.tag) ? n.value.size() : text(call.node).size();
      n.selection = {std::min(call.start, size), std::min(call.end, size)};
      calls->finish(id, Json(nullptr));
      break;
    }
    case PageCall::Kind::scroll_into_view:
      scrolled_.emplace_back(call.node, call.scroll);
      calls->finish(id, Json(nullptr));
      break;
    case PageCall::Kind::read_file: {
      auto it = files_.find(call.file_token);
      if (it == files_.end()) {
        // An unknown token is answered with null, which differs from the empty string given for an
        // empty file.
        calls->finish(id, Json(nullptr));
        break;
      }
      const std::string& bytes = it->second;
      // The offset is cut to the file's size first, so the subtraction below cannot wrap. From 10
      // bytes, offset 8 with length 5 gives 2 bytes; length 0 means the rest of the file.
      const std::size_t from = std::min<std::uint64_t>(call.file_offset, bytes.size());
      const std::size_t count = call.file_length
                                    ? std::min<std::uint64_t>(call.file_length, bytes.size() - from)
                                    : bytes.size() - from;
      calls->finish(id, Json(base64(bytes.substr(from, count))));
      break;
    }
    case PageCall::Kind::script:
      // start_call keeps scripts to itself, so this case only completes the switch.
      break;
  }
}

void HeadlessDom::release_measurements() {
  holding_measurements_ = false;
  // The hold is lifted and the list taken out before any answer is given, so a measurement asked
  // for in response is answered directly and cannot change the list being walked.
  auto held = std::move(held_measurements_);
  held_measurements_.clear();
  for (auto& [id, answer] : held) renderer_->page_calls()->finish(id, std::move(answer));
}

void HeadlessDom::send_to_call(PageCalls::CallId id, const Json& value) {
  // The value is only recorded for the test to read; no handler is called, and an unknown id is
  // ignored.
  if (auto it = scripts_.find(id); it != scripts_.end()) it->second->received_.push_back(value);
}

void HeadlessDom::end_call(PageCalls::CallId id) {
  // The script stays in the map, so a test can still see what it received.
  if (auto it = scripts_.find(id); it != scripts_.end()) it->second->abandoned_ = true;
}

}  // namespace kestrune::ui
