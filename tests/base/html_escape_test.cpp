// Text written into markup stays text: the characters markup gives a meaning
// to become entities, quotes only where an attribute value needs them.
#include "base/html_escape.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using base::html_escaped;
using base::HtmlQuotes;

TEST(HtmlEscaped, MarkupCharactersBecomeEntitiesAndQuotesAsAsked) {
  const struct {
    const char* text;
    HtmlQuotes quotes;
    const char* want;
  } cases[] = {
      {"", HtmlQuotes::kept, ""},
      {"plain words, ünïcode ✓", HtmlQuotes::escaped, "plain words, ünïcode ✓"},
      {"<b>a & b</b>", HtmlQuotes::kept, "&lt;b&gt;a &amp; b&lt;/b&gt;"},
      // An entity already written is text too: it is escaped again, never decoded.
      {"&amp; &lt;", HtmlQuotes::kept, "&amp;amp; &amp;lt;"},
      {R"(say "hi")", HtmlQuotes::kept, R"(say "hi")"},
      {R"(" onload="x)", HtmlQuotes::escaped, "&quot; onload=&quot;x"},
      {"'single'", HtmlQuotes::escaped, "'single'"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escaped(c.text, c.quotes), c.want) << c.text;
}

}  // namespace
}  // namespace kestrune
