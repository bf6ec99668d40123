// The program's start: the role, the configuration file, the command line
// and its actions, the main dialog's own messages and the host notification.
#include <windows.h>

#include <gtest/gtest.h>

#include "client/app/command_line.h"
#include "client/app/main_dialog.h"
#include "client/app/start_up.h"
#include "client/gui/gui-log.h"
#include "platform/kernel/clock.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/net/vora-socket.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using orx::test::read_binary_file;
using orx::test::temp_folder;
using orx::test::write_binary_file;

// The name is what follows the last slash or backslash, whichever style the path uses, so a
// Windows path gives its role here too. A path without separators is all file name, and one with
// neither word in the file name, the empty path included, is unknown.
TEST(ProgramRole, FollowsTheExecutablesFileNameOnly) {
  struct row {
    const char* path;
    executable_role role;
  } rows[] = {
      {"/opt/orx/orxclient", executable_role::client},
      {"/opt/orx/orxdesk", executable_role::desk},
      {"/home/u/ORXDesk", executable_role::desk},  // lower-cased first
      {"C:\\Program Files\\ORX\\ORXCLIENT.EXE", executable_role::client},
      {"/opt/orx/my-orxclient-orxdesk", executable_role::desk},  // the desk word anywhere wins
      {"/opt/orxdesk/bin/orxclient", executable_role::client},   // folders do not count
      {"C:\\orxclient\\tools\\beam.exe", executable_role::unknown},
      {"/opt/orxdesk/program", executable_role::unknown},
      {"orxclient", executable_role::client},
      {"", executable_role::unknown},
  };
  for (const row& r : rows) EXPECT_EQ(role_of_executable(r.path), r.role) << r.path;
}

// The edition name doubles as the section of the configuration file a role reads: write_config
// heads its section ORXClientBeam by default, and the desk's test adds one named ORXDeskBeam.
// Changing either name here changes which settings are found.
TEST(ProgramRole, GivesTheEditionName) {
  CORXDialog client(executable_role::client), desk(executable_role::desk);
  EXPECT_TRUE(client.is_client);
  EXPECT_EQ(client.edition_name, "ORXClientBeam");
  EXPECT_FALSE(desk.is_client);
  EXPECT_EQ(desk.edition_name, "ORXDeskBeam");
}

// --- configuration --------------------------------------------------------

// A folder of its own as the current folder, the GUI log off afterwards, and
// the socket tuning as it was.
class Configuration : public ::testing::Test {
 protected:
  // The folder has to be current before read_configuration runs, because the names it reports are
  // resolved against the current folder. The three socket values are globals that MaxPacketSize
  // overwrites, so they are saved for the tests that follow.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    saved_ = {vora::max_send_size, vora::send_buffer_size, vora::tcp_nodelay};
  }
  // The log is switched off while its folder is still current, and the process leaves the folder
  // before folder_ is destroyed. The clock is resumed after each test, though only one stops it,
  // so that a failed assertion cannot leave it standing.
  void TearDown() override {
    set_gui_log_off();
    std::filesystem::current_path(previous_);
    std::tie(vora::max_send_size, vora::send_buffer_size, vora::tcp_nodelay) = saved_;
    orx::platform::test_clock::resume();
  }

  // The caller ends its own lines with \r\n. As the text goes in unchanged after the header, it
  // may also open a further section, which is how the desk's test gets two sections into one file.
  void write_config(const std::string& product_lines, const std::string& section = "ORXClientBeam") {
    write_binary_file(folder_ / "ORXConfiguration.ini", "[" + section + "]\r\n" + product_lines);
  }
  std::string in_folder(const std::string& name) const { return folder_ / name; }

  temp_folder folder_;
  std::filesystem::path previous_;
  // The order is max_send_size, send_buffer_size, tcp_nodelay, in SetUp and in TearDown alike. The
  // first two share a type, so swapping them in one place would still compile and restore the
  // wrong values.
  std::tuple<int32_t, int32_t, bool> saved_;
};

// No file is no error: each setting gets a usable value. The relay address becomes "-1", the mark
// for none given, and the file names are already absolute.
TEST_F(Configuration, AMissingFileGivesTheDefaults) {
  CORXDialog dialog(executable_role::client);
  dialog.read_configuration();
  EXPECT_EQ(dialog.config.path, in_folder("ORXConfiguration.ini"));
  EXPECT_EQ(dialog.config.relay_address, "-1");
  EXPECT_EQ(dialog.config.log_file_name, in_folder("logfile.log"));
  EXPECT_EQ(dialog.config.httpt_port, "7615");
  EXPECT_FALSE(dialog.config.use_ssl);
  EXPECT_FALSE(dialog.config.use_http);
  EXPECT_FALSE(dialog.config.use_https);
  EXPECT_TRUE(dialog.config.topmost);
  EXPECT_FALSE(dialog.config.touch_pad);
  EXPECT_EQ(dialog.config.dh_path, in_folder("dh.pem"));
  EXPECT_TRUE(dialog.action_equals("load", "logo", "logo.bmp"));
  EXPECT_EQ(dialog.config.client_info["flavor"], "NT");
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::file);
  // The log file is also entered among the exit files, the list that remove_all deletes from.
  EXPECT_EQ(exit_files::get(exit_files::log_file), in_folder("logfile.log"));
}

// UseSSL counts as set only when the value is exactly TRUE, so "true" leaves it off, while the
// transport, window and touch pad keys accept any mix of cases. Making the two kinds alike would
// change what existing configuration files mean.
TEST_F(Configuration, KeysAndTheirTwoKindsOfTrue) {
  write_config(
      "ProxyHost=*.relay.example:443\r\n"
      "UseSSL=true\r\n"
      "TransportUseHTTP=true\r\n"
      "TransportUseHTTPS=TrUe\r\n"
      "DisableTopMostWindow=True\r\n"
      "TouchPad=tRUE\r\n"
      "TransportHttptPort=8080\r\n"
      "CACert=ca.pem\r\n"
      "Cert=certs/desk.pem\r\n"
      "PKey=\r\n"
      "LogoImage=brand.bmp\r\n"
      "DefaultLanguage=2\r\n");
  CORXDialog dialog(executable_role::client);
  dialog.read_configuration();
  EXPECT_EQ(dialog.config.relay_address, "*.relay.example:443");
  // The display name drops the leading star of a wildcard address, and the address itself keeps
  // it.
  EXPECT_EQ(dialog.config.relay_display_name, ".relay.example:443");
  EXPECT_FALSE(dialog.config.use_ssl);  // exact TRUE only
  EXPECT_TRUE(dialog.config.use_http);  // any case
  EXPECT_TRUE(dialog.config.use_https);
  // The key says disable and the field says topmost, so a true value is stored inverted.
  EXPECT_FALSE(dialog.config.topmost);
  EXPECT_TRUE(dialog.config.touch_pad);
  EXPECT_EQ(dialog.config.httpt_port, "8080");
  EXPECT_EQ(dialog.config.ca_cert_path, in_folder("ca.pem"));
  EXPECT_EQ(dialog.config.cert_path, in_folder("certs/desk.pem"));
  // An empty file name stays empty. Joined to the folder like the others, it would name the folder
  // itself and look like a given key.
  EXPECT_EQ(dialog.config.key_path, "");
  EXPECT_TRUE(dialog.action_equals("load", "logo", "brand.bmp"));
  EXPECT_EQ(dialog.language_index, 2);
}

// ProxyHost wins unless it is absent or exactly "-1"; then ProxyServer is taken, and with neither
// the result is "-1". The "-10" row shows that the whole value is compared and not just its
// beginning.
TEST_F(Configuration, TheRelayAddress) {
  struct row {
    const char* lines;
    const char* address;
  } rows[] = {
      {"ProxyHost=-1\r\nProxyServer=server.example\r\n", "server.example"},
      {"ProxyServer=server.example\r\n", "server.example"},
      {"ProxyHost=-10\r\nProxyServer=server.example\r\n", "-10"},
      {"ProxyHost=host.example:7000\r\nProxyServer=server.example\r\n", "host.example:7000"},
      {"Other=1\r\n", "-1"},
  };
  for (const row& r : rows) {
    write_config(r.lines);
    // A new dialog for each row keeps a value read from the previous row's file from passing as
    // this row's result.
    CORXDialog dialog(executable_role::client);
    dialog.read_configuration();
    EXPECT_EQ(dialog.config.relay_address, r.address) << r.lines;
  }
}

TEST_F(Configuration, TheDeskReadsItsOwnSection) {
  // The client's section comes first and holds the same key, so a reader that ignored the section
  // headers would return client.example.
  write_config("ProxyHost=client.example\r\n[ORXDeskBeam]\r\nProxyHost=desk.example\r\n");
  CORXDialog desk(executable_role::desk);
  desk.read_configuration();
  EXPECT_EQ(desk.config.relay_address, "desk.example");
}

// Values from 51 to 1399 are accepted. The send buffer then becomes one and a half times the
// piece, rounded down: 51 gives 76 and 1399 gives 2098, and no-delay is switched on. Anything
// else, text and the empty value included, leaves all three settings as they were.
TEST_F(Configuration, MaxPacketSizeOnlyWithinItsRange) {
  struct row {
    const char* value;
    int32_t piece;
    int32_t buffer;
    bool nodelay;
  } rows[] = {
      {"50", 1000, 2000, false}, {"51", 51, 76, true},    {"1399", 1399, 2098, true},
      {"1400", 1000, 2000, false}, {"abc", 1000, 2000, false}, {"", 1000, 2000, false},
  };
  for (const row& r : rows) {
    // An accepted row changes these globals, so each row starts again from known values. 1000 and
    // 2000 do not fit the one and a half rule, which makes an untouched pair easy to tell from a
    // computed one.
    vora::max_send_size = 1000;
    vora::send_buffer_size = 2000;
    vora::tcp_nodelay = false;
    write_config(std::string("MaxPacketSize=") + r.value + "\r\n");
    CORXDialog dialog(executable_role::client);
    dialog.read_configuration();
    EXPECT_EQ(vora::max_send_size, r.piece) << r.value;
    EXPECT_EQ(vora::send_buffer_size, r.buffer) << r.value;
    EXPECT_EQ(vora::tcp_nodelay, r.nodelay) << r.value;
  }
}

// Too long a value is no error either: of 2000 characters the setting keeps 1023, and reading goes
// on.
TEST_F(Configuration, AnOverLongValueIsCutTo1023Characters) {
  write_config("ProxyHost=" + std::string(2000, 'h') + "\r\n");
  CORXDialog dialog(executable_role::client);
  dialog.read_configuration();
  EXPECT_EQ(dialog.config.relay_address, std::string(1023, 'h'));
}

TEST_F(Configuration, TheLogKeepsTheEarlierFileUnderAPrefixedNameAndNeverReplacesOne) {
  std::filesystem::create_directory(in_folder("logs"));
  write_config("LogFile=logs/gui.log\r\n");
  write_binary_file(in_folder("logs/gui.log"), "first run\n");
  // The tick count becomes the prefix in upper-case hexadecimal, so 0xABC turns gui.log into
  // ABC_gui.log. With the clock stopped, the second run below arrives at the same name, which is
  // the collision this test needs.
  orx::platform::test_clock::set_tick_count(0xABC);
  orx::platform::test_clock::stop();
  {
    CORXDialog dialog(executable_role::client);
    dialog.read_configuration();
    EXPECT_EQ(dialog.config.log_file_name, in_folder("logs/gui.log"));
  }
  // The prefix goes on the file's name, not in front of its folder.
  EXPECT_EQ(read_binary_file(in_folder("logs/ABC_gui.log")), "first run\n");

  // The first run's log has to be let go before gui.log is overwritten; what the second dialog
  // then finds is a file with known content.
  set_gui_log_off();
  write_binary_file(in_folder("logs/gui.log"), "second run\n");
  {
    CORXDialog dialog(executable_role::client);
    dialog.read_configuration();  // the same tick: the kept name is taken
  }
  EXPECT_EQ(read_binary_file(in_folder("logs/ABC_gui.log")), "first run\n");
  // With the kept name taken, gui.log could not be moved away, so the new run appends to it: the
  // old text must still stand at the start and the new line come after it. Switching the log off
  // first makes sure the line is in the file when it is read.
  log_gui("third line");
  set_gui_log_off();
  const std::string current = read_binary_file(in_folder("logs/gui.log"));
  // rfind with position 0 can only match at the very start, so this is a starts-with check.
  EXPECT_EQ(current.rfind("second run\n", 0), 0u) << current;
  EXPECT_NE(current.find("third line"), std::string::npos);
}

TEST_F(Configuration, DebugSendsTheGuiLogToTheLibraryLogAndThePassPhraseIsNeverWritten) {
  write_config("Debug=TRUE\r\nPass=pass-phrase-42\r\nPKey=key.pem\r\nLogFile=debug.log\r\n");
  CORXDialog dialog(executable_role::client);
  dialog.read_configuration();
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::debug);
  // This shows that the phrase was really read. Without it, the search below would also pass if
  // the key had been ignored.
  EXPECT_EQ(dialog.config.key_pass, "pass-phrase-42");
  log_gui("after the switch");
  set_gui_log_off();
  // Every file under the folder is searched, whatever its name, so a log written to an unexpected
  // place is covered as well. The configuration file is skipped because it holds the phrase by
  // design.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "ORXConfiguration.ini") continue;
    EXPECT_EQ(read_binary_file(entry.path().string()).find("pass-phrase-42"), std::string::npos) << entry.path();
  }
}

// Debug follows the strict rule of UseSSL: "true" in small letters leaves the log going to its
// file.
TEST_F(Configuration, DebugOnlyForAnExactTrue) {
  write_config("Debug=true\r\n");
  CORXDialog dialog(executable_role::client);
  dialog.read_configuration();
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::file);
}

// --- command line and actions ---------------------------------------------

std::vector<std::string> with_program(std::vector<std::string> options) {
  // The parser gets the program's name as token 0, as in a real argument list, so the options
  // start at token 1.
  options.insert(options.begin(), "orxclient");
  return options;
}

// Every action of the table as "module?key=value@event".
std::set<std::string> action_list(const CORXDialog& dialog) {
  std::set<std::string> list;
  for (const auto& [module, events] : dialog.actions)
    for (const auto& [event, keys] : events)
      for (const auto& [key, value] : keys) list.insert(module + "?" + key + "=" + value + "@" + event);
  return list;
}

// The same mode means different things to the two roles. A plain mode lets the client show its
// desktop and grant control and gives the desk no desktop action; with SHOW the desk gets those
// two and the client only views. Modes are case-sensitive, so BrambleTap adds nothing.
TEST(CommandLine, CustomModesInBothRoles) {
  const std::set<std::string> always = {"main?pos=center@load"};
  const std::set<std::string> iconize = {"main?iconize=@load", "main?iconize=@connect", "main?expand=manual@connect"};
  const std::set<std::string> tallow = {"main?sticky=@load", "main?pos=rightbottom(0,0)@load",
                                        "video?stream=@connect", "audio?stream=@connect"};
  const std::set<std::string> grant = {"desktop?show=@connect", "desktop?control=grant@connect"};
  const std::set<std::string> view = {"desktop?view=@connect"};
  // The sets are joined on top of the default start position. For the desk's plain tallowbridge
  // that is one default, three iconize and four tallow actions, less the replaced default, which
  // leaves seven.
  auto all = [&](std::initializer_list<std::set<std::string>> parts) {
    std::set<std::string> joined = always;
    for (const auto& part : parts) joined.insert(part.begin(), part.end());
    // "pos" from the tallow mark replaces the centred start.
    if (joined.count("main?pos=rightbottom(0,0)@load")) joined.erase("main?pos=center@load");
    return joined;
  };
  struct row {
    const char* mode;
    bool client;
    std::set<std::string> expected;
  } rows[] = {
      {"brambletap", true, all({grant, iconize})},
      {"brambletap", false, all({iconize})},
      {"brambletapSHOW", true, all({view, iconize})},
      {"brambletapSHOW", false, all({grant, iconize})},
      {"tallowbridge", true, all({grant, iconize, tallow})},
      {"tallowbridge", false, all({iconize, tallow})},
      {"tallowbridgeSHOW", true, all({view, iconize, tallow})},
      {"tallowbridgeSHOW", false, all({grant, iconize, tallow})},
      {"BrambleTap", true, all({})},
      {"other", false, all({})},
  };
  for (const row& r : rows) {
    CORXDialog dialog(r.client ? executable_role::client : executable_role::desk);
    dialog.parse_command_line(with_program({"--custom", r.mode}));
    EXPECT_EQ(action_list(dialog), r.expected) << r.mode << (r.client ? " client" : " desk");
  }
}

TEST(CommandLine, OptionsAndTheirRoles) {
  CORXDialog client(executable_role::client);
  // The desk's options stand between the client's with their values, which shows that skipping one
  // does not throw off the options after it. Unknown options and the wrongly cased --Silent are
  // passed over without an error.
  client.parse_command_line(with_program({"--silent", "--auto-close", "--notification-thread", "1234",
                                          "--notification-message", "1025", "--connect", "123456",
                                          "--touch-pad", "--username", "u", "--password", "p", "--get-code",
                                          "--session-message", "a=1&b=x%20y", "--proxy-notification", "n=1",
                                          "--unknown", "--Silent"}));
  EXPECT_EQ(client.ask_questions, 0);
  EXPECT_TRUE(client.auto_close);
  EXPECT_EQ(client.notify_thread_id, 1234u);
  EXPECT_EQ(client.notify_message, 1025u);
  EXPECT_EQ(client.connect_code, "123456");
  EXPECT_TRUE(client.touch_pad_requested);
  EXPECT_EQ(client.relay_user_name, "");  // desk options are ignored by the client
  EXPECT_EQ(client.relay_password, "");
  EXPECT_FALSE(client.get_code);
  // The session message is split at & and =, and its values are URL-decoded, so x%20y becomes "x
  // y". The proxy notification below is kept as the text it came in.
  EXPECT_EQ(client.session_message, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}}));
  EXPECT_EQ(client.proxy_notification, "n=1");

  CORXDialog desk(executable_role::desk);
  desk.parse_command_line(with_program({"--connect", "123456", "--touch-pad", "--username", "desk user",
                                        "--password", "secret", "--get-code", "--Silent"}));
  EXPECT_EQ(desk.connect_code, "");
  EXPECT_FALSE(desk.touch_pad_requested);
  EXPECT_EQ(desk.relay_user_name, "desk user");
  EXPECT_EQ(desk.relay_password, "secret");
  EXPECT_TRUE(desk.get_code);
  EXPECT_EQ(desk.ask_questions, 1);  // options are case-sensitive
  // Without the notification options the thread id stays 0, which notify_host takes as no host,
  // and the message number stays at WM_USER.
  EXPECT_EQ(desk.notify_thread_id, 0u);
  EXPECT_EQ(desk.notify_message, static_cast<UINT>(WM_USER));
}

// Here --output-file has no token after it, so the default code file name remains in force, made
// absolute and entered among the exit files.
TEST(CommandLine, AnOptionNeedingAValueAsTheLastTokenIsIgnored) {
  temp_folder folder;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  CORXDialog desk(executable_role::desk);
  desk.parse_command_line(with_program({"--get-code", "--output-file"}));
  EXPECT_EQ(desk.code_file_name, folder / "code_file.orx");
  EXPECT_FALSE(desk.output_file_given);
  EXPECT_EQ(exit_files::get(exit_files::code_file), folder / "code_file.orx");

  // The same dialog parses a second command line, and the given name replaces the default kept
  // from the first.
  desk.parse_command_line(with_program({"--output-file", "out/code.txt"}));
  EXPECT_EQ(desk.code_file_name, folder / "out/code.txt");  // absolute at start
  EXPECT_TRUE(desk.output_file_given);
  EXPECT_EQ(exit_files::get(exit_files::output_file), "");  // not written by this run
  // The process has to leave the folder before the temp_folder object goes at the end of the test.
  std::filesystem::current_path(previous);

  CORXDialog client(executable_role::client);
  client.parse_command_line(with_program({"--connect"}));
  EXPECT_EQ(client.connect_code, "");
  client.parse_command_line(with_program({"--on-load"}));
  // The trailing --on-load has no action text, so only the default start position is left in the
  // table.
  EXPECT_EQ(action_list(client), (std::set<std::string>{"main?pos=center@load"}));
}

// An action text is module?key=value&key=value. Without a module, as in the logo option, it
// belongs to "main". The option names the event, and later options for the same event add to what
// is there.
TEST(CommandLine, EventActions) {
  CORXDialog desk(executable_role::desk);
  desk.parse_command_line(with_program({"--on-join", "main?priority=high", "--on-load", "logo=brand%20new.bmp",
                                        "--on-connect", "video?stream&size=1", "--on-connect", "video?size=2",
                                        "--on-connect", "video?fps=5", "--open-at-end",
                                        "https://example.com/end?a=b c&d=%41"}));
  EXPECT_TRUE(desk.action_equals("join", "priority", "high"));
  EXPECT_TRUE(desk.action_equals("load", "logo", "brand new.bmp"));  // URL-decoded
  // The first option gives stream and size=1, the second overwrites size with 2, and the third
  // adds fps, so earlier keys survive unless they are named again.
  EXPECT_EQ(desk.actions["video"]["connect"],
            (action_keys{{"stream", ""}, {"size", "2"}, {"fps", "5"}}));  // same key replaced
  // The address is stored whole as the open_url action of the disconnect event: it is neither
  // split at its & nor decoded at %41, unlike the text of an ordinary action.
  EXPECT_TRUE(desk.action_equals("disconnect", "open_url", "https://example.com/end?a=b c&d=%41"));
  std::string value;
  // Adding a logo to the load event leaves the default position in place.
  EXPECT_TRUE(desk.get_action_value("load", "pos", &value));
  EXPECT_EQ(value, "center");
  EXPECT_FALSE(desk.get_action_value("connect", "stream"));  // not a "main" action
  EXPECT_FALSE(desk.action_equals("join", "priority", "High"));
}

// On a match that needs a value, position moves on to the value, here from 2 to 3; in the other
// cases it stays put. The failures are a mere prefix of an option, a last token whose value is
// absent, and a position beyond the end of the five tokens, which must not be read.
TEST(CommandLine, MatchArgument) {
  const std::vector<std::string> tokens = {"orxclient", "--silent", "--output-file", "x", "--connect"};
  std::size_t position = 1;
  EXPECT_TRUE(match_argument(tokens, "--silent", position, false));
  EXPECT_EQ(position, 1u);
  EXPECT_FALSE(match_argument(tokens, "--silen", position, false));
  position = 2;
  EXPECT_TRUE(match_argument(tokens, "--output-file", position, true));
  EXPECT_EQ(position, 3u);
  position = 4;
  EXPECT_FALSE(match_argument(tokens, "--connect", position, true));
  EXPECT_EQ(position, 4u);
  position = 9;
  EXPECT_FALSE(match_argument(tokens, "--silent", position, false));
}

// A flag with no value counts as on, as do 1 and yes, while false and off turn it off. The last
// row names only iconize, so sticky keeps its default.
TEST(MainActions, StickyAndIconizeFlags) {
  struct row {
    const char* action;
    bool sticky;
    bool iconized;
  } rows[] = {
      {"main?sticky", true, false},          {"main?sticky=1&iconize", true, true},
      {"main?sticky=false&iconize=off", false, false}, {"main?iconize=yes", false, true},
  };
  for (const row& r : rows) {
    CORXDialog dialog(executable_role::client);
    dialog.add_action(r.action, "connect");
    // Only actions filed under the named event are run, so the event here must be the one given to
    // add_action.
    dialog.run_main_actions("connect");
    EXPECT_EQ(dialog.sticky, r.sticky) << r.action;
    EXPECT_EQ(dialog.iconized, r.iconized) << r.action;
  }
}

// --- the dialog's own messages and the host notification ------------------

class MainDialogMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // None of these windows is shown. The two edit fields are of one class and differ only in that
    // code_ is entered as the dialog's code field, so the tests can tell a check of the handle
    // from a check of the class.
    dialog_.window = CreateWindowExA(0, "STATIC", "main", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    code_ = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 50, 20, dialog_.window, nullptr, nullptr, nullptr);
    other_ = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 30, 50, 20, dialog_.window, nullptr, nullptr, nullptr);
    dialog_.controls.code_field = code_;
  }
  void TearDown() override {
    // Destroying the parent takes both child fields with it. The handle is then cleared so that
    // dialog_ holds no dead window when it is destroyed itself.
    DestroyWindow(dialog_.window);
    dialog_.window = nullptr;
  }
  // The next message posted to the window, removed.
  bool take_posted(UINT message, WPARAM& wparam) {
    MSG msg{};
    // The range is the single message asked for, so other posted messages stay in the queue. The
    // call does not wait, and the message is removed, so each later check needs a newly posted
    // one.
    if (!PeekMessageA(&msg, dialog_.window, message, message, PM_REMOVE)) return false;
    wparam = msg.wParam;
    return true;
  }

  CORXDialog dialog_{executable_role::client};
  HWND code_ = nullptr, other_ = nullptr;
};

TEST_F(MainDialogMessages, EndOfSessionIsASilentClose) {
  LRESULT result = 1;
  // A result of 0 tells Windows not to end the session yet. The program posts itself a close
  // command instead, with questions switched off, so that it goes through its ordinary closing
  // path.
  ASSERT_TRUE(dialog_.on_message(WM_QUERYENDSESSION, 0, 0, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dialog_.ask_questions, 0);
  WPARAM command = 0;
  ASSERT_TRUE(take_posted(WM_SYSCOMMAND, command));
  EXPECT_EQ(command, static_cast<WPARAM>(SC_CLOSE));

  result = 1;
  ASSERT_TRUE(dialog_.on_message(WM_ENDSESSION, 0, 0, &result));
  // The value set beforehand is still there: the handler takes WM_ENDSESSION but leaves the result
  // alone.
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(take_posted(WM_SYSCOMMAND, command));

  ASSERT_TRUE(dialog_.on_message(WM_CLOSE, 0, 0, &result));
  ASSERT_TRUE(take_posted(WM_SYSCOMMAND, command));
  EXPECT_EQ(command, static_cast<WPARAM>(SC_CLOSE));
  // No question was asked: no other window came up.
  EXPECT_EQ(FindWindowA(nullptr, "client"), nullptr);
}

TEST_F(MainDialogMessages, OnlyTheCodeFieldGetsTheWhiteBrush) {
  // For each of these messages the handler looks at the control in lParam. The code field is
  // answered with the brush; for another field it returns false, so that default handling colours
  // it.
  for (UINT message : {static_cast<UINT>(WM_CTLCOLOR), static_cast<UINT>(WM_CTLCOLOREDIT),
                       static_cast<UINT>(WM_CTLCOLORSTATIC), static_cast<UINT>(WM_CTLCOLORBTN)}) {
    LRESULT result = 1;
    EXPECT_TRUE(dialog_.on_message(message, 0, reinterpret_cast<LPARAM>(code_), &result)) << message;
    EXPECT_EQ(result, reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
    EXPECT_FALSE(dialog_.on_message(message, 0, reinterpret_cast<LPARAM>(other_), &result)) << message;
  }
  LRESULT result = 1;
  EXPECT_FALSE(dialog_.on_message(WM_CTLCOLORMSGBOX, 0, reinterpret_cast<LPARAM>(code_), &result));
  // wParam holds the control's id here and lParam, normally a pointer to the drawing data, is
  // null. The handler must therefore claim 1068 without reading through that pointer.
  EXPECT_TRUE(dialog_.on_message(WM_DRAWITEM, 1068, 0, &result));
  EXPECT_FALSE(dialog_.on_message(WM_DRAWITEM, 1016, 0, &result));
  EXPECT_FALSE(dialog_.on_message(WM_MOUSEMOVE, 0, 0, &result));
}

TEST(NotifyHost, PostsToTheHostThreadAndStopsAfterAFailedPost) {
  CORXDialog dialog(executable_role::client);
  EXPECT_FALSE(dialog.notify_host(2, 0));  // no host

  MSG msg{};
  // A thread gets its message queue only when it first calls for one, and posting to a thread
  // without a queue fails. This peek creates it.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  dialog.notify_thread_id = GetCurrentThreadId();
  dialog.notify_message = WM_USER + 7;
  ASSERT_TRUE(dialog.notify_host(1, 4711));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 7, WM_USER + 7, PM_REMOVE));
  // A null window shows that the message was posted to the thread and not to a window, so the host
  // must pick it up in its own message loop.
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 4711);

  dialog.notify_thread_id = 0x7FFFFFF0;  // no such thread
  EXPECT_FALSE(dialog.notify_host(2, 0));
  // The failed post clears the thread id, so the next call stops at the check for a host without
  // trying to post.
  EXPECT_EQ(dialog.notify_thread_id, 0u);  // never tried again
  EXPECT_FALSE(dialog.notify_host(6, 0));
}

TEST(ExitFiles, AreKeptByAbsoluteNameAndRemovedTogether) {
  temp_folder folder;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  write_binary_file(folder / "code_file.orx", "1");
  write_binary_file(folder / "gui_start.out", "2");
  // The relative name is made absolute at this call. Resolved only at removal, it would point into
  // whatever folder is current by then.
  exit_files::set(exit_files::code_file, "code_file.orx");
  exit_files::set(exit_files::debug_log, "gui_start.out");
  // An empty name clears an entry that an earlier test may have left, as the list is shared by the
  // whole process. remove_all has to pass over such entries.
  exit_files::set(exit_files::output_file, "");
  exit_files::set(exit_files::log_file, "");
  std::filesystem::current_path(previous);  // the working folder moved
  EXPECT_EQ(exit_files::get(exit_files::code_file), folder / "code_file.orx");
  exit_files::remove_all();
  EXPECT_FALSE(std::filesystem::exists(folder / "code_file.orx"));
  EXPECT_FALSE(std::filesystem::exists(folder / "gui_start.out"));
  // The entries are cleared again so that no later removal acts on names from this test.
  exit_files::set(exit_files::code_file, "");
  exit_files::set(exit_files::debug_log, "");
}

TEST(TransportLog, CollectsLinesWhenAsked) {
  std::string collected = "start\r\n";
  // The first argument is the string that collects the log, or null when nobody wants it. Each
  // line is indented by three blanks and ended with \r\n, after whatever the string already holds.
  transport_log_callback(&collected, "trying tcp");
  transport_log_callback(nullptr, "dropped");
  EXPECT_EQ(collected, "start\r\n   trying tcp\r\n");
}

}  // namespace
