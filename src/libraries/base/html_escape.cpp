/*
 * Replaces markup characters in a single pass, so the "&" of an entity just written is not escaped
 * again.
 */
#include "base/html_escape.hpp"

namespace kestrune::base {

void append_html_escaped(std::string& out, std::string_view text, HtmlQuotes quotes) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == HtmlQuotes::escaped ? "&quot;" : "\"";
        break;
      default:
        // The apostrophe passes unchanged, so an attribute value must stand in double quotes.
        out += c;
    }
  }
}

std::string html_escaped(std::string_view text, HtmlQuotes quotes) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text, quotes);
  return out;
}

}  // namespace kestrune::base
