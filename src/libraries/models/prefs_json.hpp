#pragma once
// What the local files ("prefs.json", "dms.json") need beyond the strict
// JSON layer: the set of pinned theme colours. The files are
// written by json::to_pretty_string.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/cursor.hpp"
#include "json/named_choice.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace kestrune::models {

// ---- reading ----

using json::read_named_choice;

// The pinned colours of a theme: a set of strings, read from an array (repeats
// collapse) and written in ascending byte order.
struct KeySet : std::set<std::string> {
  using std::set<std::string>::set;
};

template <class Src>
void read_value(Src& src, KeySet& out) {
  std::vector<std::string> list;
  json::detail::read_list(src, list);
  out = KeySet(list.begin(), list.end());
}

inline void write_value(json::Writer& w, const KeySet& set) {
  w.begin_array();
  for (const std::string& s : set) w.string(s);
  w.end_array();
}

}  // namespace kestrune::models
