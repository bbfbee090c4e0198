#pragma once
// Text written into markup: the notification body's subset of HTML and the
// test page's serialised HTML.

#include <string>
#include <string_view>

namespace kestrune::base {

// Element content needs "&", "<" and ">" escaped; a double-quoted attribute
// value needs '"' too. Content keeps its quotes, so that a notification
// service that shows the body as plain text shows them as typed.
enum class HtmlQuotes : bool { kept, escaped };

// Appends `text` with those characters written as their entities.
void append_html_escaped(std::string& out, std::string_view text, HtmlQuotes quotes);
[[nodiscard]] std::string html_escaped(std::string_view text, HtmlQuotes quotes);

}  // namespace kestrune::base
