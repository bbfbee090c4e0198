// The ScreenCast negotiation: three portal requests on one connection of our
// own. The session lives as long as that connection; every failure drops
// the connection, which ends a half-made session on the portal's side.

#include <fmt/format.h>

#include "rt/glib_loop.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/capture_log.hpp"

namespace kestrune::screenshare::capture::platform {

namespace portal = desktop::portal;
namespace dbus = desktop::dbus;

namespace {

// Builds the option dictionaries, sends CreateSession, SelectSources and Start in that order, and
// reads Start's answer into a node id and a restore token. negotiate_portal drives it: the session
// handle from the first answer is an argument of the next two requests, and the streams come with
// the last. Readers turn a missing key into an empty optional, while an error from portal::member
// goes up through KESTRUNE_TRY and ends the negotiation.
GVariant* string_options(std::initializer_list<std::pair<const char*, std::string>> members) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : members)
    g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(value.c_str()));
  // The result is a floating reference, which "@a{sv}" in g_variant_new takes over, so callers
  // pass it straight on and must not unref it.
  return g_variant_builder_end(&b);
}

std::optional<std::string> text(const dbus::Variant& v) {
  if (!v) return std::nullopt;
  // Copied, because the characters belong to the variant, which the callers hold only as a
  // temporary.
  return std::string(g_variant_get_string(v.get(), nullptr));
}

std::optional<std::pair<std::int32_t, std::int32_t>> pair(const dbus::Variant& v) {
  if (!v) return std::nullopt;
  std::int32_t a = 0, b = 0;
  // The format string must match the variant's type, so callers ask portal::member for "(ii)"
  // first.
  g_variant_get(v.get(), "(ii)", &a, &b);
  return std::pair{a, b};
}

Result<StartStreamProperties> read_stream_properties(GVariant* props) {
  StartStreamProperties out;
  out.id = text(KESTRUNE_TRY(portal::member(props, "id", "s")));
  out.mapping_id = text(KESTRUNE_TRY(portal::member(props, "mapping_id", "s")));
  out.position = pair(KESTRUNE_TRY(portal::member(props, "position", "(ii)")));
  out.size = pair(KESTRUNE_TRY(portal::member(props, "size", "(ii)")));
  if (auto type = KESTRUNE_TRY(portal::member(props, "source_type", "u")))
    out.source_type = g_variant_get_uint32(type.get());
  return out;
}

}  // namespace

Result<StartResponse> read_start_response(GVariant* results) {
  StartResponse out;
  if (auto streams = KESTRUNE_TRY(portal::member(results, "streams", "a(ua{sv})"))) {
    // Engaged before the loop, so an empty array gives an empty list and a missing key gives none;
    // negotiate_portal refuses both.
    out.streams.emplace();
    GVariantIter iter;
    g_variant_iter_init(&iter, streams.get());
    guint32 node = 0;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &props)) {
      // "@a{sv}" yields a new reference on each step; it is owned here before the next line can
      // return early with an error.
      dbus::Variant held(props);
      out.streams->emplace_back(node, KESTRUNE_TRY(read_stream_properties(held.get())));
    }
  }
  out.restore_token = text(KESTRUNE_TRY(portal::member(results, "restore_token", "s")));
  return out;
}

GVariant* select_sources_options(const std::string& handle_token, std::uint32_t types, bool remember,
                                 const std::optional<std::string>& restore_token) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
  g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(types));
  // With a single source allowed, negotiate_portal can take the first stream as the user's pick.
  g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&b, "{sv}", "cursor_mode", g_variant_new_uint32(2));
  if (remember) g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(2));
  if (restore_token && !restore_token->empty())
    g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(restore_token->c_str()));
  return g_variant_builder_end(&b);
}

Result<void> select_sources(GDBusConnection* bus, const std::string& session_handle, std::uint32_t types,
                            bool remember, const std::optional<std::string>& restore_token,
                            const portal::Stop* stop) {
  // The portal derives the request's object path from handle_token, so the options and
  // portal::request must get the same token.
  const std::string token = portal::token();
  // The results are read and dropped.
  KESTRUNE_TRY(portal::request(bus, token, kScreenCastIface, "SelectSources",
                               g_variant_new("(o@a{sv})", session_handle.c_str(),
                                             select_sources_options(token, types, remember, restore_token)),
                               stop));
  return {};
}

Result<PortalGrant> negotiate_portal(const CaptureRequest& request, const portal::Stop* stop) {
  // Declared first, so an early return drops the connection while this context still exists.
  const rt::ThreadMainContext own_context;
  auto connection = KESTRUNE_TRY(portal::session());
  // Borrowed; good until the connection moves into the grant, after the last request.
  GDBusConnection* bus = connection.get();

  const std::string create_token = portal::token(), session_token = portal::token();
  auto created = KESTRUNE_TRY(
      portal::request(bus, create_token, kScreenCastIface, "CreateSession",
                      g_variant_new("(@a{sv})", string_options({{"handle_token", create_token},
                                                                {"session_handle_token", session_token}})),
                      stop));
  const std::string session = KESTRUNE_TRY(portal::read_session_handle(created.get()));

  // Turns the kind into the source-type mask: 0 becomes 1 (screen), 1 becomes 2 (window).
  KESTRUNE_TRY(select_sources(bus, session, std::uint32_t(request.kind) + 1, request.remember,
                              request.restore_token, stop));

  const std::string start_token = portal::token();
  auto started = KESTRUNE_TRY(portal::request(
      bus, start_token, kScreenCastIface, "Start",
      g_variant_new("(os@a{sv})", session.c_str(), "", string_options({{"handle_token", start_token}})),
      stop));
  StartResponse response = KESTRUNE_TRY(read_start_response(started.get()));
  if (!response.streams || response.streams->empty()) return fail("portal granted no capture stream");

  PortalGrant grant{std::move(connection), response.streams->front().first,
                    std::move(response.restore_token)};
  // An empty token counts as none, so the caller has one case to test and never saves a blank one.
  if (grant.restore_token && grant.restore_token->empty()) grant.restore_token.reset();
  log().info("screenshare: portal granted capture (pipewire node {}, {})", grant.node_id,
             grant.restore_token ? "restore token saved" : "not remembered");
  return grant;
}

}  // namespace kestrune::screenshare::capture::platform
