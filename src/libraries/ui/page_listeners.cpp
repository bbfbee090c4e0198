/*
 * Ties page-wide listeners and set-up scripts to the component being rendered. The first render
 * registers with the renderer and keeps the returned id in a hook; later renders find that id,
 * then swap in the new listener closure or leave the script as it was. A drop hook removes the
 * registration.
 */
#include "ui/page_listeners.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ui/edits.hpp"
#include "ui/hooks.hpp"
#include "ui/renderer.hpp"

namespace kestrune::ui {

namespace {

void use_page_listener(NodeId target, html::Prop prop, const char* hook) {
  if (prop.kind != html::Prop::Kind::listener)
    throw std::logic_error(std::string("ui: ") + hook + " takes a listener (html::on_...)");
  ComponentInstance& component = detail::rendering_component(hook);
  Renderer* renderer = &Renderer::current();
  bool first = false;
  std::uint64_t& id = use_hook([&] {
    first = true;
    return std::uint64_t{0};
  });
  // The 0 from the hook is only a placeholder; the real id is written through the reference.
  if (first)
    id = renderer->add_page_listener(target, std::move(prop.listener), component.weak_from_this());
  else
    renderer->replace_page_listener(id, std::move(prop.listener));
  // Captures the id by value, so it must follow the branch above: earlier in a first render it
  // would copy 0.
  use_drop([renderer, id] { renderer->remove_page_listener(id); });
}

}  // namespace

void use_window_listener(html::Prop listener) {
  use_page_listener(kWindowNode, std::move(listener), "use_window_listener");
}

void use_document_listener(html::Prop listener) {
  use_page_listener(kDocumentNode, std::move(listener), "use_document_listener");
}

void use_page_script(std::string_view script, PageScriptStart start) {
  Renderer* renderer = &Renderer::current();
  const std::uint64_t id = use_hook([&] {
    // The script is the body of an async function on the page: it may wait before it begins.
    return renderer->add_page_script(start == PageScriptStart::after_first_frame
                                         ? "await window.kestruneUi.drawn();\n" + std::string(script)
                                         : std::string(script));
  });
  use_drop([renderer, id] { renderer->remove_page_script(id); });
}

}  // namespace kestrune::ui
