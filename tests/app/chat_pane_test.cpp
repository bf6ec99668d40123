/*
 * Checks how chat text becomes rich-view markup, which debug lines are let through, and which
 * links may leave the program. The markup tests compare plain functions from text to text. The
 * filter and link tests work on state that outlives a single call, a filter list and an installed
 * URL opener, so they put it back before they end.
 */
#include "client/app/chat_pane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/gui/rich-view.h"
#include "vora-rpt/core/vora-file.h"

namespace {

namespace chat = orx::chat;

TEST(ChatMarkup, WebLinksBecomeLinksWhoseTextIsTheAddress) {
  const std::string link_a = "<font color=0000ff><a href=\"http://a.example/x?y=1\">http://a.example/x?y=1</a>";
  const std::string link_b = "<font color=0000ff><a href=\"http://b\">http://b</a>";
  // The address appears twice in the markup, as the target and as the shown text, and it ends at
  // the next space or at the end of the line. Two addresses in one line are each wrapped, while
  // https text is left as typed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no link here", "no link here"},
      {"see http://a.example/x?y=1 now", "see " + link_a + " now"},
      {"http://a.example/x?y=1", link_a},
      {"http://a.example/x?y=1 and http://b", link_a + " and " + link_b},
      {"secure https://a.example stays text", "secure https://a.example stays text"},
      {"", ""},
  };
  for (const auto& [line, markup] : cases) EXPECT_EQ(chat::link_markup(line), markup) << line;
}

TEST(ChatMarkup, LinesOfEachKind) {
  EXPECT_EQ(chat::typed_line(true, "hi"), "<b><font color=ff8040>Client<font color=000000> : </b>hi");
  EXPECT_EQ(chat::typed_line(false, "hi"), "<b><font color=007cC3>Desk<font color=000000> : </b>hi");
  EXPECT_EQ(chat::debug_line(true, "x"), "[C] x");
  EXPECT_EQ(chat::debug_line(false, "x"), "[D] x");
  EXPECT_EQ(chat::drawn_line("line", "09:05:03"), "<cl><br><font size=89><font color=aaaaaa>09:05:03<cl> line");
  EXPECT_EQ(chat::local_time_text().size(), 8u);
  const std::string marked = chat::with_byte_order_mark("a");
  // The literal is split because a hex escape takes in all hex digits that follow: written as one
  // string, the 'a' would become part of the last escape.
  EXPECT_EQ(marked, "\xEF\xBB\xBF" "a");
  // Adding the mark to text that already starts with it changes nothing, so the call can be
  // repeated.
  EXPECT_EQ(chat::with_byte_order_mark(marked), marked);
  EXPECT_EQ(chat::proxy_log_text("route is slow"), "proxylog :route is slow");
  EXPECT_EQ(chat::proxy_log_text("proxylog as typed"), "proxylog as typed");
}

TEST(ChatMarkup, LongLinesAreCutAtACharacterWithAMarker) {
  // A line of exactly the limit is still whole and gets no marker; the marker is added on top of
  // the limit, not counted within it.
  const std::string limit_line(chat::longest_line, 'a');
  EXPECT_EQ(chat::cut_long_line(limit_line), limit_line);

  const std::string huge(64u << 20, 'b');
  const std::string cut = chat::cut_long_line(huge);
  EXPECT_EQ(cut, std::string(chat::longest_line, 'b') + chat::cut_marker);

  // A two-byte character straddling the limit is left out whole.
  std::string straddling(chat::longest_line - 1, 'c');
  // The first byte of the character takes the last allowed position and the second falls just past
  // it. A plain cut at the limit would leave half a UTF-8 sequence, so the result is one byte
  // shorter.
  straddling += "\xC3\xA9 tail";
  EXPECT_EQ(chat::cut_long_line(straddling), std::string(chat::longest_line - 1, 'c') + chat::cut_marker);
}

TEST(DebugFilters, OnlyLinesHoldingAFilterPass) {
  // The filter list is shared by later callers, so the test starts from an empty one and empties
  // it again. With no filters, any line passes; with several, one match is enough.
  chat::clear_debug_filters();
  EXPECT_TRUE(chat::passes_debug_filters("anything"));
  chat::add_debug_filter("rptSSL");
  chat::add_debug_filter("mux");
  EXPECT_TRUE(chat::passes_debug_filters("vora rptSSL handshake"));
  EXPECT_TRUE(chat::passes_debug_filters("the mux is up"));
  EXPECT_FALSE(chat::passes_debug_filters("something else"));
  chat::clear_debug_filters();
  EXPECT_TRUE(chat::passes_debug_filters("something else"));
}

// Links in chat lines and the URL a session opens at its end reach the
// browser only as http or https.
TEST(ChatLinks, OnlyHttpAndHttpsAreOpened) {
  std::vector<std::string> opened;
  set_rich_view_url_opener([&](const std::string& url) { opened.push_back(url); });
  for (const char16_t* url : {u"http://a.example/", u"https://a.example/x", u"javascript:alert(1)",
                              u"file:///etc/passwd", u"ftp://a.example/", u"http://a b"}) {
    open_rich_view_link(url);
  }
  // The installed lambda refers to the local vector, so it must be removed before the vector goes
  // out of scope.
  set_rich_view_url_opener(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://a.example/", "https://a.example/x"}));
  EXPECT_TRUE(vora::is_browser_url("https://a.example/end"));
  EXPECT_FALSE(vora::is_browser_url("file:///etc/passwd"));
  EXPECT_FALSE(vora::is_browser_url("--new-window"));
}

}  // namespace
