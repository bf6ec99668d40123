/*
 * Checks the function table that plugins use to call back into the host: return values and exact
 * buffer contents for text and configuration lookups, and what reaches the site for data, log and
 * chat calls. The tests set fields of the fixture's site, call through the table, then compare the
 * buffer or the data and notes the site recorded. The last test drives the host itself for
 * downloads.
 */
#include "tests/plugins/support/plugin_fixture.h"

#include <gmock/gmock.h>

#include <cstring>

namespace orx::test {
namespace {

using HostFunctions = plugin_fixture;

// The result counts the terminator: 7 bytes of text plus 1 gives 8. A buffer of 7 gets -1 and an
// empty string, not a cut text.
TEST_F(HostFunctions, LangTextFitsOnlyWithItsTerminator) {
  site.lang["generic_hello"] = "Grüße";  // 7 bytes of UTF-8
  const auto& api = plugins::host_functions();
  struct {
    unsigned size;
    int result;
    const char* text;
  } cases[] = {{7, -1, ""}, {8, 8, "Grüße"}, {64, 8, "Grüße"}};
  for (const auto& c : cases) {
    char buffer[64];
    // The filler shows that the terminator was written by the call and was not there already.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(api.host_get_lang_text("hello", buffer, c.size), c.result) << c.size;
    EXPECT_STREQ(buffer, c.text);
  }
  char untouched[4] = {'x', 'x', 'x', 0};
  // With size 0 there is no room even for a terminator, so the buffer must stay as it was.
  EXPECT_EQ(api.host_get_lang_text("hello", untouched, 0), -1);
  EXPECT_STREQ(untouched, "xxx");
  // An unknown key reads as empty text, which still counts 1 for its terminator.
  EXPECT_EQ(api.host_get_lang_text("missing", untouched, 4), 1);
  EXPECT_STREQ(untouched, "");
}

TEST_F(HostFunctions, ConfigReadsArgumentsThenTheConfigurationFile) {
  // A value is simply the argument after the key, so "V" finds "B" although it is itself the value
  // of "A". A hit here returns 1 whatever the length; a hit in the file returns the copied length,
  // 13 in full or 4 when 5 bytes cut it to "from". Credential keys give -1 in either letter case,
  // even when both sources hold them.
  site.arguments = {"A", "V", "B", "--password", "p", "Pass", "q"};
  site.config = {{"ini_key", "from the file"}, {"Pass", "secret"}};
  const auto& api = plugins::host_functions();
  struct {
    const char* key;
    int size;
    int result;
    const char* value;
  } cases[] = {
      {"A", 64, 1, "V"},       {"B", 64, 1, "--password"}, {"V", 64, 1, "B"},
      {"A", 1, 1, ""},         {"ini_key", 64, 13, "from the file"},
      {"ini_key", 5, 4, "from"}, {"nothing", 64, 0, ""},  {"--password", 64, -1, ""},
      {"--username", 64, -1, ""}, {"Pass", 64, -1, ""},   {"pass", 64, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(api.host_get_config(c.key, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.value);
  }
  char untouched[2] = {'x', 0};
  EXPECT_EQ(api.host_get_config("A", untouched, 0), -1);
  EXPECT_STREQ(untouched, "x");
}

TEST_F(HostFunctions, SendDataGoesOnThePluginsChannelOrTheControlChannelWhenConnected) {
  int index = add_entry("good", "good");
  // The first call loads the library; the second, with true, returns the pin that joins the
  // session.
  host->load_pin(index, false);
  host->add_pin(host->load_pin(index, true));
  const auto& api = plugins::host_functions();
  struct {
    int state;
    bool routed;
    std::vector<std::pair<int32_t, std::string>> sent;
  } cases[] = {
      {4, false, {}},
      {6, false, {{-1, "hi"}}},
      {7, false, {{-1, "hi"}}},
      {4, true, {{104, "hi"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    site.state = c.state;
    // The route stays for later rows, so the routed case has to come last. It also shows that a
    // routed plugin can send in state 4, where an unrouted one cannot.
    if (c.routed) host->route_plugin("good", 104, true);
    size_t before = site.sent_data().size();
    api.host_send_data("good", "hi", 2);
    auto sent = site.sent_data();
    EXPECT_EQ(std::vector(sent.begin() + static_cast<long>(before), sent.end()), c.sent);
  }
  size_t before = site.sent_data().size();
  api.host_send_data(nullptr, "x", -1);
  EXPECT_EQ(site.sent_data().size(), before);
}

TEST_F(HostFunctions, LogAndChatReachTheSite) {
  const auto& api = plugins::host_functions();
  api.host_log("good", "started");
  api.host_add_chat_line("good", "hello", 1);
  api.host_add_chat_line(nullptr, "plain", 0);
  // The last argument of the chat call selects the side form, and a null plugin name is accepted.
  EXPECT_THAT(site.notes(), ::testing::ElementsAre("log <good> started", "chat hello (side)", "chat plain"));
}

TEST_F(HostFunctions, DownloadsGoThroughTheSiteAndTheirFailuresStayThere) {
  // The notes print the second argument in decimal: 0x501 is 1281.
  host->start_plugin_download(nullptr, 0x501, "ticket-1", 2048);
  host->start_plugin_download(nullptr, 0x501, "broken", 1);
  host->cancel_plugin_download("ticket-1");
  EXPECT_THAT(site.notes(),
              ::testing::ElementsAre("download ticket-1 1281 2048", "download broken 1281 1", "cancel ticket-1"));
  // A transfer that could not start ends at once, so its entry does not wait for ever.
  EXPECT_EQ(host->downloads().status("broken"), std::optional<std::string>("DlError"));
  EXPECT_EQ(host->downloads().status("ticket-1"), std::nullopt);
}

}  // namespace
}  // namespace orx::test
