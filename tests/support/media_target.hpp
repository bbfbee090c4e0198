#pragma once
// Where the web view would fetch a media URL from: like it, GLib's URI parser
// removes dot segments ("%2E%2E" counts as "..") before the media scheme
// sees the path. None when the URL or its path does not parse.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "api/media_proxy.hpp"

namespace kestrune::testing {

inline std::optional<api::media_proxy::Target> fetched_from(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const char* query = g_uri_get_query(uri);
  auto target = api::media_proxy::parse(g_uri_get_path(uri),
                                        query ? std::optional<std::string_view>(query) : std::nullopt);
  g_uri_unref(uri);
  return target;
}

}  // namespace kestrune::testing
