/*
 * Turns element trees into a list of DOM edits and keeps the bookkeeping that ties node ids to
 * listeners, form controls and component instances. A first mount goes through create, which
 * builds a detached subtree that append_to or place then puts in the page; later renders go
 * through rerender and diff, which carry node ids and instances from the old tree into the new
 * one. Edits collect in one shared list, so their order is the order in which the page must apply
 * them. Once diff has run, the old tree must not be removed or unmounted, because the new one now
 * holds its nodes and instances.
 */
#include "ui/reconciler.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "ui/component_instance.hpp"
#include "ui/log.hpp"
#include "ui/renderer.hpp"

namespace kestrune::ui {

namespace {

// For each position of `seq` (values >= 0 are old indices, -1 new elements):
// whether it belongs to one longest increasing subsequence. Those elements
// keep their place; every other one is moved.
std::vector<bool> longest_increasing(const std::vector<int>& seq) {
  // tails[k] is the position of the smallest value that ends an increasing run of length k + 1,
  // and prev links each position to the one before it in its run. For seq {2, 0, 1, -1}, value 0
  // displaces 2, then 1 extends the run, so positions 1 and 2 are kept and position 0 is moved.
  std::vector<int> tails;  // positions in seq
  std::vector<int> prev(seq.size(), -1);
  for (int i = 0; i < static_cast<int>(seq.size()); ++i) {
    if (seq[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                               [&](int pos, int value) { return seq[pos] < value; });
    if (it != tails.begin()) prev[i] = *(it - 1);
    if (it == tails.end())
      tails.push_back(i);
    else
      *it = i;
  }
  std::vector<bool> keep(seq.size(), false);
  // Walks back from the end of the longest run. With no old index in seq, tails is empty and
  // nothing is kept.
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = prev[i]) keep[i] = true;
  return keep;
}

// The DOM events an element listens to, each with whether the page waits
// for the decision (it does when any listener of that kind decides).
struct Listened {
  std::string_view name;
  bool waits;
  bool operator==(const Listened&) const = default;
};

// Merges the listeners of one DOM event into one entry that waits if at least one of them decides,
// so two click listeners of which one decides give a single waiting click.
std::vector<Listened> listened(const Element& e) {
  std::vector<Listened> out;
  if (!e.listeners) return out;
  for (const Listener& l : *e.listeners) {
    // Mounted listeners are not announced to the page as an event; describe_element queues their
    // node in mounted_ instead.
    if (l.kind == EventKind::mounted) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const Listened& x) { return x.name == l.dom_name(); });
    if (it == out.end())
      out.push_back({l.dom_name(), l.decides});
    else
      it->waits = it->waits || l.decides;
  }
  return out;
}

// Attributes whose live state is a property the user changes.
bool is_form_state(std::string_view name) { return name == "value" || name == "checked"; }

// False for an empty list, and one element without a key is enough to send the whole list to the
// positional diff.
bool all_keyed(const std::vector<Element>& list) {
  return !list.empty() && std::all_of(list.begin(), list.end(), [](const Element& e) { return e.has_key; });
}

}  // namespace

// A fragment or component has no node of its own, so its place is that of its outermost content.
// Calling front() is valid on a built fragment because build and diff put an empty element into
// one without children.
NodeId Reconciler::first_node(const Element& e) {
  switch (e.kind) {
    case Element::Kind::fragment:
      return first_node(e.children.front());
    case Element::Kind::component:
      return first_node(e.instance->rendered);
    default:
      return e.node;
  }
}

NodeId Reconciler::last_node(const Element& e) {
  switch (e.kind) {
    case Element::Kind::fragment:
      return last_node(e.children.back());
    case Element::Kind::component:
      return last_node(e.instance->rendered);
    default:
      return e.node;
  }
}

void Reconciler::collect_nodes(const Element& e, std::vector<NodeId>& out) {
  switch (e.kind) {
    case Element::Kind::fragment:
      for (const Element& c : e.children) collect_nodes(c, out);
      break;
    case Element::Kind::component:
      collect_nodes(e.instance->rendered, out);
      break;
    default:
      out.push_back(e.node);
  }
}

const Reconciler::Listeners* Reconciler::listeners(NodeId node) const {
  auto it = listeners_.find(node);
  return it == listeners_.end() ? nullptr : &it->second;
}

// Edits numbered 0 are ignored. The highest number is kept, so a lower one arriving later does not
// lower what the next render claims to have seen. The number is recorded for uncontrolled controls
// too, since their value edits carry it as well.
bool Reconciler::saw_user_edit(NodeId control, std::uint64_t edit, const std::string& shown) {
  if (control == 0 || edit == 0) return false;
  auto& seen = user_edits_[control];
  seen = std::max(seen, edit);
  if (!controlled_.contains(control)) return false;
  edited_[control] = shown;
  return true;
}

// Must run after the attributes of the new render are final. The presence of a "checked" attribute
// means checked, whatever its value, and a control that is no longer controlled loses its entry.
void Reconciler::remember_controlled(const Element& e) {
  if (!e.controls) {
    controlled_.erase(e.node);
    return;
  }
  Controlled c{e.controls, {}, false};
  for (const Attribute& a : e.attributes) {
    if (a.name == "value") c.value = a.value;
    if (a.name == "checked") c.checked = true;
  }
  controlled_[e.node] = std::move(c);
}

// Covers what an attribute diff cannot see. If "ab" was rendered, the user typed "abc" and the
// program renders "ab" again, the two renders are equal and diff emits nothing; here "abc" differs
// from "ab", so the value is set back.
void Reconciler::restore_controlled() {
  for (const auto& [node, shown] : edited_) {
    auto it = controlled_.find(node);
    if (it == controlled_.end()) continue;
    const Controlled& c = it->second;
    const std::uint64_t seen = user_edits_[node];
    if (c.controls & Element::controls_checked) {
      if ((shown == "true") == c.checked) continue;
      if (c.checked)
        emit({EditOp::set_attribute, node, seen, "checked", ""});
      else
        emit({EditOp::remove_attribute, node, seen, "checked", {}});
    } else if (shown != c.value) {
      emit({EditOp::set_attribute, node, seen, "value", c.value});
    }
  }
  edited_.clear();
}

// Sets the pending edits aside while build fills an empty list, then puts them back and adds the
// new subtree as one edit. A fragment of three texts with ids 7, 8 and 9 becomes one create_tree
// for node 7 holding three create_text edits; a lone edit is added without the wrapper. A call
// made during a build writes straight into the list in progress.
void Reconciler::create(Element& e, ComponentInstance* owner) {
  if (building_) {
    build(e, owner);
    return;
  }
  building_ = true;
  const NodeId first = next_node_;
  EditBatch outer = std::exchange(edits_, {});
  build(e, owner);
  EditBatch made = std::exchange(edits_, std::move(outer));
  building_ = false;
  if (made.size() == 1) {
    edits_.push_back(std::move(made.front()));
  } else if (!made.empty()) {
    Edit tree{EditOp::create_tree, first};
    tree.build = std::move(made);
    edits_.push_back(std::move(tree));
  }
}

void Reconciler::build(Element& e, ComponentInstance* owner) {
  switch (e.kind) {
    case Element::Kind::empty:
    case Element::Kind::text:
      // An empty element gets a text node as well, which gives siblings something to be placed
      // against and a later diff a node to replace.
      e.node = next_node_++;
      emit({EditOp::create_text, e.node, 0, {}, e.text});
      break;
    case Element::Kind::element:
      create_element(e, owner);
      break;
    case Element::Kind::fragment:
      // An empty fragment still holds one (empty) node, so it has a place.
      if (e.children.empty()) e.children.push_back(none());
      for (Element& c : e.children) build(c, owner);
      break;
    case Element::Kind::component:
      create_component(e, owner);
      break;
  }
}

// Shared by creation and replay, so it takes the id already in e.node and leaves listeners_
// untouched. The search in mounted_ keeps a node still queued from its creation from being queued
// twice by a replay.
void Reconciler::describe_element(const Element& e) {
  emit({EditOp::create_element, e.node, 0, e.tag, {}, e.svg});
  for (const Attribute& a : e.attributes) emit({EditOp::set_attribute, e.node, 0, a.name, a.value});
  if (!e.listeners) return;
  const bool on_mounted = std::any_of(e.listeners->begin(), e.listeners->end(),
                                      [](const Listener& l) { return l.kind == EventKind::mounted; });
  if (on_mounted && std::find(mounted_.begin(), mounted_.end(), e.node) == mounted_.end())
    mounted_.push_back(e.node);
  for (const Listened& l : listened(e)) emit({EditOp::listen, e.node, 0, std::string(l.name), {}, l.waits});
}

void Reconciler::create_element(Element& e, ComponentInstance* owner) {
  e.node = next_node_++;
  describe_element(e);
  if (e.controls) remember_controlled(e);
  // The owner is held weakly, so the listener table does not keep a component alive after it is
  // unmounted.
  if (e.listeners)
    listeners_[e.node] = {e.listeners, owner ? owner->weak_from_this() : std::weak_ptr<ComponentInstance>()};
  if (e.has_inner_html) {
    emit({EditOp::set_inner_html, e.node, 0, {}, e.inner_html});
    // Children beside inner HTML are dropped unbuilt; keeping them would leave elements without
    // nodes for later diffs and removals to trip over.
    e.children.clear();
    return;
  }
  for (Element& c : e.children) {
    build(c, owner);
    append_to(e.node, c);
  }
}

void Reconciler::replay(const Element& root) {
  // The new page counts the user's edits from zero again.
  user_edits_.clear();
  edited_.clear();
  rebuild(root);
  append_to(kRootNode, root);
}

// The read-only twin of build: it allocates no ids and renders no component, but describes what
// each instance last rendered. Children are described before they are appended, since an append
// names a node that must already exist.
void Reconciler::rebuild(const Element& e) {
  switch (e.kind) {
    case Element::Kind::empty:
    case Element::Kind::text:
      emit({EditOp::create_text, e.node, 0, {}, e.text});
      break;
    case Element::Kind::element:
      describe_element(e);
      if (e.has_inner_html) {
        emit({EditOp::set_inner_html, e.node, 0, {}, e.inner_html});
        break;
      }
      for (const Element& c : e.children) {
        rebuild(c);
        append_to(e.node, c);
      }
      break;
    case Element::Kind::fragment:
      for (const Element& c : e.children) rebuild(c);
      break;
    case Element::Kind::component:
      if (e.instance) rebuild(e.instance->rendered);
      break;
  }
}

// The render result is stored in the instance before it is built, so the node ids are written into
// the tree that later diffs compare against. Elements inside it belong to this instance, not to
// the outer owner.
void Reconciler::create_component(Element& e, ComponentInstance* owner) {
  e.instance = std::make_shared<ComponentInstance>(renderer_, owner, e.component);
  e.instance->rendered = render(*e.instance);
  build(e.instance->rendered, e.instance.get());
}

// Used for the first render, where there is nothing earlier to keep, so a failure shows an empty
// element. dirty is cleared first so that a mark set during the render is not wiped afterwards.
Element Reconciler::render(ComponentInstance& c) {
  c.dirty = false;
  renderer_.count_render();
  try {
    return c.render();
  } catch (const std::exception& ex) {
    logger.error("ui: a component failed to render: {}", ex.what());
    return none();
  }
}

void Reconciler::append_to(NodeId parent, const Element& e) {
  std::vector<NodeId> nodes;
  collect_nodes(e, nodes);
  for (NodeId n : nodes) emit({EditOp::append_child, parent, n, {}, {}});
}

void Reconciler::place(const Element& e, Anchor anchor) {
  std::vector<NodeId> nodes;
  collect_nodes(e, nodes);
  // Inserting before a fixed node keeps the order by itself: A then B before R gives A B R.
  // Inserting after must advance the reference, or A then B after R would give R B A.
  NodeId ref = anchor.node;
  for (NodeId n : nodes) {
    if (anchor.kind == Anchor::Kind::before) {
      emit({EditOp::insert_before, ref, n, {}, {}});
    } else {
      emit({EditOp::insert_after, ref, n, {}, {}});
      ref = n;
    }
  }
}

// Nodes are collected before unmount, which resets the instances that collect_nodes reads through.
// Only the outermost nodes get a remove edit; their descendants leave the page with them.
void Reconciler::remove(Element& e) {
  std::vector<NodeId> nodes;
  collect_nodes(e, nodes);
  for (NodeId n : nodes) emit({EditOp::remove, n, 0, {}, {}});
  unmount(e);
}

// Forgets all state held under the element's id, including a mounted call not yet taken.
// Components are unmounted from the inside out, and the mounted flag is cleared before the reset
// because other holders of the pointer may outlive it.
void Reconciler::unmount(Element& e) {
  switch (e.kind) {
    case Element::Kind::element:
      listeners_.erase(e.node);
      user_edits_.erase(e.node);
      controlled_.erase(e.node);
      edited_.erase(e.node);
      std::erase(mounted_, e.node);
      for (Element& c : e.children) unmount(c);
      break;
    case Element::Kind::fragment:
      for (Element& c : e.children) unmount(c);
      break;
    case Element::Kind::component:
      if (e.instance) {
        unmount(e.instance->rendered);
        e.instance->mounted = false;
        e.instance.reset();  // ends its scope: cleanups run, tasks are dropped
      }
      break;
    default:
      break;
  }
}

// The old nodes mark the place, so the new ones go in before them and the removal comes last.
void Reconciler::replace(Element& old, Element& next, ComponentInstance* owner) {
  create(next, owner);
  place(next, {Anchor::Kind::before, first_node(old)});
  remove(old);
}

void Reconciler::diff(Element& old, Element& next, ComponentInstance* owner) {
  if (old.kind != next.kind || old.has_key != next.has_key || old.key != next.key) {
    replace(old, next, owner);
    return;
  }
  switch (next.kind) {
    case Element::Kind::empty:
      next.node = old.node;
      break;
    case Element::Kind::text:
      next.node = old.node;
      if (old.text != next.text) emit({EditOp::set_text, next.node, 0, {}, next.text});
      break;
    case Element::Kind::element:
      if (old.tag != next.tag || old.svg != next.svg)
        replace(old, next, owner);
      else
        diff_element(old, next, owner);
      break;
    case Element::Kind::fragment:
      if (next.children.empty()) next.children.push_back(none());
      diff_children(old.children, next.children, owner);
      break;
    case Element::Kind::component: {
      if (old.component->identity() != next.component->identity()) {
        replace(old, next, owner);
        break;
      }
      next.instance = old.instance;
      // Equal props skip the render. The old component object is carried over so that the new tree
      // refers to the same one as the instance's call. Otherwise call must be updated before
      // rerender, which renders from the instance.
      if (next.component->same_props(*old.component)) {
        next.component = old.component;
      } else {
        next.instance->call = next.component;
        rerender(*next.instance);
      }
      break;
    }
  }
}

void Reconciler::diff_element(Element& old, Element& next, ComponentInstance* owner) {
  next.node = old.node;
  diff_attributes(next.node, old.attributes, next.attributes);
  // Comes after diff_attributes, which still needs the controls of the previous render. Checking
  // both sides also clears the entry when control has just ended.
  if (old.controls || next.controls) remember_controlled(next);
  diff_listeners(old, next, owner);
  if (next.has_inner_html) {
    if (!old.has_inner_html) {
      // Removing the children one by one, rather than letting the new HTML overwrite them, is what
      // unmounts their components and drops their listeners.
      for (Element& c : old.children) remove(c);
    }
    if (!old.has_inner_html || old.inner_html != next.inner_html)
      emit({EditOp::set_inner_html, next.node, 0, {}, next.inner_html});
    next.children.clear();
    return;
  }
  if (old.has_inner_html) {
    emit({EditOp::set_inner_html, next.node, 0, {}, {}});
    old.children.clear();
  }
  if (old.children.empty()) {
    for (Element& c : next.children) {
      create(c, owner);
      append_to(next.node, c);
    }
    return;
  }
  if (next.children.empty()) {
    for (Element& c : old.children) remove(c);
    return;
  }
  diff_children(old.children, next.children, owner);
}

void Reconciler::diff_attributes(NodeId node, const std::vector<Attribute>& old,
                                 const std::vector<Attribute>& next) {
  // Gives the edit number a form-state edit must carry, or 0 for other attributes and for controls
  // without a recorded user edit.
  auto seen = [&](const std::string& name) -> std::uint64_t {
    if (!is_form_state(name)) return 0;
    auto it = user_edits_.find(node);
    return it == user_edits_.end() ? 0 : it->second;
  };
  // An edit of the state the control is controlled by brings the page to the render.
  auto settled = [&](const std::string& name) {
    auto it = controlled_.find(node);
    if (it == controlled_.end() || !is_form_state(name)) return;
    // Only the attribute that matches the kind of control counts: a new "value" on a control
    // controlled by "checked" does not cancel the pending comparison of its checked state. Where
    // it does match, erasing the entry keeps restore_controlled from emitting a second edit.
    if ((name == "checked") == ((it->second.controls & Element::controls_checked) != 0)) edited_.erase(node);
  };
  for (const Attribute& a : next) {
    auto it = std::find_if(old.begin(), old.end(), [&](const Attribute& o) { return o.name == a.name; });
    if (it == old.end() || it->value != a.value) {
      emit({EditOp::set_attribute, node, seen(a.name), a.name, a.value});
      settled(a.name);
    }
  }
  for (const Attribute& o : old) {
    auto it = std::find_if(next.begin(), next.end(), [&](const Attribute& a) { return a.name == o.name; });
    if (it == next.end()) {
      emit({EditOp::remove_attribute, node, seen(o.name), o.name, {}});
      settled(o.name);
    }
  }
}

// The comparison covers event names and waits, not the handlers themselves, so the table entry is
// replaced even when no edit is needed.
void Reconciler::diff_listeners(Element& old, Element& next, ComponentInstance* owner) {
  const auto before = listened(old);
  const auto after = listened(next);
  // A kind that is new, or whose wait changed, is (re)announced.
  for (const Listened& l : after)
    if (std::find(before.begin(), before.end(), l) == before.end())
      emit({EditOp::listen, next.node, 0, std::string(l.name), {}, l.waits});
  for (const Listened& l : before)
    if (std::none_of(after.begin(), after.end(), [&](const Listened& a) { return a.name == l.name; }))
      emit({EditOp::unlisten, next.node, 0, std::string(l.name), {}});
  // The newest handlers answer from now on, without an edit.
  if (next.listeners)
    listeners_[next.node] = {next.listeners,
                             owner ? owner->weak_from_this() : std::weak_ptr<ComponentInstance>()};
  else
    listeners_.erase(next.node);
}

void Reconciler::diff_children(std::vector<Element>& old, std::vector<Element>& next,
                               ComponentInstance* owner) {
  if (all_keyed(old) && all_keyed(next))
    diff_keyed(old, next, owner);
  else
    diff_unkeyed(old, next, owner);
}

// Both lists are non-empty.
void Reconciler::diff_unkeyed(std::vector<Element>& old, std::vector<Element>& next,
                              ComponentInstance* owner) {
  const std::size_t common = std::min(old.size(), next.size());
  for (std::size_t i = 0; i < common; ++i) diff(old[i], next[i], owner);
  // Each extra element goes after the one before it. next[i - 1] exists because both lists are
  // non-empty, which makes common at least 1.
  for (std::size_t i = common; i < next.size(); ++i) {
    create(next[i], owner);
    place(next[i], {Anchor::Kind::after, last_node(next[i - 1])});
  }
  for (std::size_t i = common; i < old.size(); ++i) remove(old[i]);
}

// Both lists are non-empty and every element has a key. Elements follow
// their keys: matched ones are updated in place and only those outside the
// longest run that kept its order are moved.
void Reconciler::diff_keyed(std::vector<Element>& old, std::vector<Element>& next, ComponentInstance* owner) {
  // Example: old A B C D, next A C B E D. The shared ends A and D are trimmed, leaving B C against
  // C B E, so source is {2, 1, -1}. B is kept; going backwards, E is created before D, and C is
  // moved before B.
  std::size_t start = 0;
  std::size_t old_end = old.size();
  std::size_t new_end = next.size();
  while (start < old_end && start < new_end && old[start].key == next[start].key) {
    diff(old[start], next[start], owner);
    ++start;
  }
  while (old_end > start && new_end > start && old[old_end - 1].key == next[new_end - 1].key) {
    diff(old[old_end - 1], next[new_end - 1], owner);
    --old_end;
    --new_end;
  }
  if (start == new_end) {  // only removals
    for (std::size_t i = start; i < old_end; ++i) remove(old[i]);
    return;
  }

  // Match the middle by key; a duplicate key gets a fresh element.
  std::unordered_map<std::string_view, std::size_t> new_index;
  new_index.reserve(new_end - start);
  // emplace keeps the first position of a repeated key, so later duplicates in next stay at -1 and
  // are created. An old duplicate finds its slot taken and ends up in unmatched. The views point
  // into next, which must not be resized meanwhile.
  for (std::size_t j = start; j < new_end; ++j) new_index.emplace(next[j].key, j);
  std::vector<int> source(new_end - start, -1);
  std::vector<std::size_t> unmatched;
  for (std::size_t i = start; i < old_end; ++i) {
    auto it = new_index.find(old[i].key);
    if (it == new_index.end() || source[it->second - start] != -1) {
      unmatched.push_back(i);
      continue;
    }
    source[it->second - start] = static_cast<int>(i);
  }
  for (std::size_t j = start; j < new_end; ++j)
    if (source[j - start] >= 0) diff(old[static_cast<std::size_t>(source[j - start])], next[j], owner);

  // Where the middle ends in the page. Updates happened in place, so the
  // last node of the old middle is still last until the first placement.
  Anchor anchor;
  if (new_end < next.size()) {
    anchor = {Anchor::Kind::before, first_node(next[new_end])};
  } else if (old_end > start) {
    const std::size_t last_old = old_end - 1;
    // If the last old element was matched, its diff may have replaced its nodes, so the live ones
    // are read from next. If it was unmatched, its nodes are still in the page, because removals
    // wait until the end.
    const Element* last = &old[last_old];
    for (std::size_t j = start; j < new_end; ++j)
      if (source[j - start] == static_cast<int>(last_old)) last = &next[j];
    anchor = {Anchor::Kind::after, last_node(*last)};
  } else {
    // Pure insertion at the end. Nothing was trimmed from the back and old is not empty, so start
    // is at least 1.
    anchor = {Anchor::Kind::after, last_node(next[start - 1])};
  }

  const std::vector<bool> keep = longest_increasing(source);
  // Goes backwards so that whatever follows an element is already in its final place and can serve
  // as its anchor. Kept elements emit nothing but still become the anchor for the one before them.
  for (std::size_t j = new_end; j-- > start;) {
    if (source[j - start] < 0) {
      create(next[j], owner);
      place(next[j], anchor);
    } else if (!keep[j - start]) {
      place(next[j], anchor);
    }
    anchor = {Anchor::Kind::before, first_node(next[j])};
  }
  for (std::size_t i : unmatched) remove(old[i]);
}

// Unlike render, a failure here leaves the earlier tree and its nodes in place. The new tree is
// stored after the diff, which has by then filled in its nodes and instances.
void Reconciler::rerender(ComponentInstance& c) {
  c.dirty = false;
  renderer_.count_render();
  Element next;
  try {
    next = c.render();
  } catch (const std::exception& ex) {
    logger.error("ui: a component failed to render: {}", ex.what());
    return;  // keep what it showed
  }
  diff(c.rendered, next, &c);
  c.rendered = std::move(next);
}

}  // namespace kestrune::ui
