/*
 * Filters the built-in assets by path, keeping their sorted order, so on equal specificity a
 * later-named file wins.
 */
#include "ui/stylesheets.hpp"

#include "base/assets.hpp"

namespace kestrune::ui {

std::vector<Stylesheet> stylesheets() {
  std::vector<Stylesheet> out;
  for (const base::assets::Asset& a : base::assets::all())  // sorted by path
    if (a.path.starts_with("styles/") && a.path.ends_with(".css")) out.push_back({a.path, a.text()});
  return out;
}

}  // namespace kestrune::ui
