/*
 * Builds dialogs from XML descriptions and checks the controls, the collected values and the
 * colours and images they show. load_description comes first, then run_description fills the
 * controls and runs the loop; afterwards the values are read from result_packet and from the
 * results tree. closing_dialog records the filled controls in on_init and posts the command that
 * ends it. Two tests start a child process, one for a fresh id counter and one to be driven
 * through automation, and judge it by its exit status or result file.
 */
#include "client/gui/described-dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "client/gui/lang-store.h"
#include "client/gui/program-folder.h"

#include <cstdio>
#include "tests/gui/support/test_dialogs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/vora-packetize.h"

namespace {

TEST(StyleWords, Table) {
  // Style words are combined with OR: BS_AUTOCHECKBOX (3) and WS_GROUP (0x20000) give 0x20003.
  // Matching is by substring, so CBS_DROPDOWNLIST (3) also brings in CBS_DROPDOWN (2), which
  // leaves 3 unchanged.
  struct row {
    const char* text;
    DWORD expected;
  } rows[] = {
      {"8 WS_POPUP WS_CAPTION", 8u | 0x80000000u | 0xC00000u},
      {"WS_POPUP 8", 0x80000000u},  // a number not at the start is ignored
      {"CBS_DROPDOWNLIST", 0x3},    // also matches CBS_DROPDOWN
      {"IDOK", 1},
      {"IDCANCEL", 2},
      {"BS_AUTOCHECKBOX|WS_GROUP", 0x20003},
      {"ES_MULTILINE ES_WANTRETURN ES_AUTOVSCROLL", 0x1044},
      {"WS_EX_CLIENTEDGE WS_EX_APPWINDOW", 0x40200},
      {"1073741824", 0x40000000},
      {"", 0},
      {"unknown words", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_style_words(r.text), r.expected) << r.text;
}

// A described dialog whose test closes it with a command once it is filled.
class closing_dialog : public CDescribedDialog {
 public:
  using CDescribedDialog::CDescribedDialog;
  WPARAM close_with = IDOK;
  std::map<int, std::u16string> combo_items;
  int combo_selection = -1;
  bool check_started = false;

  bool on_init() override {
    // The base class fills the controls here, so what is read below is what a user would see
    // first.
    bool shown = CDescribedDialog::on_init();
    SetTimer(window, 999, 10000, nullptr);  // a forgotten dialog ends by itself
    // A description without a "list" control gives id 0, for which no combo box is found and the
    // record stays empty.
    HWND combo = GetDlgItem(window, combo_id());
    if (combo) {
      int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        char16_t text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        combo_items[i] = text;
      }
      combo_selection = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    }
    check_started = SendMessageW(GetDlgItem(window, check_id()), BM_GETCHECK, 0, 0) == BST_CHECKED;
    // Posted last, after the state has been recorded; the loop then ends at its first chance.
    PostMessageW(window, WM_COMMAND, close_with, 0);
    return shown;
  }
  void on_timer(WPARAM id) override {
    if (id == 999) end_code = -1;
    // Each timer is passed on, because the base class runs timers of its own on the same window.
    CDescribedDialog::on_timer(id);
  }
  // Looks an element up by its "result" attribute and returns the control id noted in the
  // description, or 0 when no element has that name.
  int id_of(const char* result) const {
    for (const auto& child : description().children) {
      const char* key = child->get_attr_value("result");
      if (key && std::string(key) == result) return std::atoi(child->get_attr_value("controlID"));
    }
    return 0;
  }
  int combo_id() const { return id_of("list"); }
  int check_id() const { return id_of("ticked"); }
};

const char* const description_text =
    R"(<dialog width="200" height="100" title="T" result="&lt;results&gt;&lt;/results&gt;">)"
    R"(<Edit result="name" width="100" height="12">Gr&#39;ün</Edit>)"
    R"(<Button result="ticked" style="BS_AUTOCHECKBOX" width="50" height="12">true</Button>)"
    R"(<Button result="plain" width="50" height="12">true</Button>)"
    R"(<ComboBox result="list" style="CBS_DROPDOWNLIST" width="50" height="50">a;b;</ComboBox>)"
    R"(<data result="transcript">[@who@ said @x@]</data>)"
    R"(<Button id="IDOK" style="1" title="OK" width="40" height="14"/></dialog>)";

// Unpacks in the order the packet was written: the map of values, then the single string. The
// packet is a copy that each pop shortens, and it must be empty at the end.
std::map<std::string, std::string> packet_map(std::string packet, std::string* first) {
  std::map<std::string, std::string> values;
  vora_packet<std::map<std::string, std::string>>::pop(packet, values);
  vora_packet<std::string>::pop(packet, *first);
  EXPECT_TRUE(packet.empty());
  return values;
}

TEST(DescribedDialog, FillsControlsAndCollectsResultsAndPacket) {
  closing_dialog dialog(nullptr);
  // Placeholders are replaced one key after another, each in a single pass. "[@who@ said @x@]"
  // becomes "[@who@ and @x@ said @x@]", and then @x@ turns it into "[@who@ and y said y]". A key
  // equal to its own text, such as "same", must not loop forever.
  ASSERT_TRUE(dialog.load_description(description_text));
  // The inserted text holds a placeholder: one pass, so it is not replaced again.
  EXPECT_EQ(dialog.run_description({{"@who@", "@who@ and @x@"}, {"@x@", "y"}, {"same", "same"}}), 1);
  EXPECT_EQ(dialog.combo_items, (std::map<int, std::u16string>{{0, u"a"}, {1, u"b"}}));
  EXPECT_EQ(dialog.combo_selection, 1);
  // The text "true" ticks the check box instead of becoming its label.
  EXPECT_TRUE(dialog.check_started);

  std::string first;
  auto values = packet_map(dialog.result_packet(), &first);
  // The attribute is written with XML entities and comes back decoded.
  EXPECT_EQ(first, "<results></results>");
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"name", "Gr'\xC3\xBCn"},
                                                        {"ticked", "true"},
                                                        {"plain", ""},  // a push button: its text
                                                        {"list", "b"},
                                                        {"transcript", "[@who@ and y said y]"}}));
  const xml_node& results = dialog.results();
  EXPECT_EQ(results.name, "results");
  ASSERT_EQ(results.children.size(), 4u);  // data values are not in the tree
  EXPECT_EQ(results.child_at(0)->name, "name");
  EXPECT_EQ(results.child_at(0)->value, "Gr'\xC3\xBCn");
  // The tree keeps the order of the description, while the packet's map is sorted by key.
  EXPECT_EQ(results.child_at(3)->name, "list");
}

TEST(DescribedDialog, CancelAndIdsKeptToSixteenBits) {
  closing_dialog dialog(nullptr);
  dialog.close_with = IDCANCEL;
  ASSERT_TRUE(dialog.load_description(
      R"(<dialog width="100" height="50"><Edit result="big" id="65537"/><Edit result="auto"/></dialog>)"));
  EXPECT_EQ(dialog.run_description(), 2);
  // 65537 is 0x10001, and its low 16 bits are 1.
  EXPECT_EQ(dialog.id_of("big"), 1);  // 65537 as a 16-bit control id
  std::string first;
  auto values = packet_map(dialog.result_packet(), &first);
  // Without a "result" attribute on the dialog, the name falls back to "results".
  EXPECT_EQ(first, "results");
  // Values are collected after a cancel too, so the caller has to look at the returned code to
  // tell the two apart.
  EXPECT_EQ(values.count("auto"), 1u);
  EXPECT_EQ(dialog.results().name, "results");
}

TEST(DescribedDialog, ControlColoursAnswerFromTheDescription) {
  class colour_dialog : public closing_dialog {
   public:
    using closing_dialog::closing_dialog;
    LRESULT static_answer = -1, edit_answer = -1, button_answer = -1;
    COLORREF background = 0, text = 0;
    bool on_init() override {
      // The colours are asked for before the base class fills the controls, so the answers cannot
      // depend on the filling.
      HDC dc = GetDC(window);
      HWND coloured = GetDlgItem(window, id_of("coloured"));
      static_answer = SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(coloured));
      // Read straight after the static control's message, before the next ones can change the same
      // device context.
      background = GetBkColor(dc);
      text = GetTextColor(dc);
      edit_answer = SendMessageW(window, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(GetDlgItem(window, id_of("plain"))));
      button_answer = SendMessageW(window, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(coloured));
      ReleaseDC(window, dc);
      return closing_dialog::on_init();
    }
  } dialog(nullptr);
  ASSERT_TRUE(dialog.load_description(
      R"(<dialog width="100" height="50"><Static result="coloured" bcolor="255" tcolor="65280" brush="4"/>)"
      R"(<Edit result="plain"/></dialog>)"));
  EXPECT_EQ(dialog.run_description(), 1);
  // Brush 4 is the index of the stock BLACK_BRUSH. A COLORREF keeps red in the low byte, so 255 is
  // red and 65280 is green.
  EXPECT_EQ(dialog.static_answer, reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(dialog.background, COLORREF{255});
  EXPECT_EQ(dialog.text, COLORREF{65280});
  // Answered 0: the dialog manager's default colours follow, not the stock brush.
  EXPECT_NE(dialog.edit_answer, dialog.static_answer);
  // The same coloured control is asked about as a button, and its brush must not be used for that
  // message.
  EXPECT_NE(dialog.button_answer, dialog.static_answer);
}

// A 2x2 24-bit BMP file.
std::string tiny_bmp() {
  std::string pixels(16, '\x7f');  // two rows of 6 bytes padded to 8
  std::string file = "BM";
  // BMP numbers are little-endian, so the lowest byte goes first: 70 is written as 46 00 00 00 in
  // hex.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](uint16_t v) {
    file += static_cast<char>(v & 0xFF);
    file += static_cast<char>(v >> 8);
  };
  // The file header takes 14 bytes and the info header 40, so the pixels start at 54 and the file
  // has 54 + 16 = 70 bytes.
  put32(54 + 16), put32(0), put32(54);
  // Info header: its size 40, width 2, height 2, one plane, 24 bits per pixel, no compression and
  // 16 bytes of pixels.
  put32(40), put32(2), put32(2), put16(1), put16(24), put32(0), put32(16), put32(2835), put32(2835), put32(0), put32(0);
  return file + pixels;
}

TEST(DescribedDialog, ImagesAreBareNamesInTheProgramFolderFreedWithTheDialog) {
  // The process id keeps test processes that run at the same time from using each other's file in
  // the shared program folder.
  std::string name = "described-" + std::to_string(GetCurrentProcessId()) + ".bmp";
  std::string path = path_in_folder(program_folder(), name);
  orx::test::write_binary_file(path, tiny_bmp());
  class image_dialog : public closing_dialog {
   public:
    using closing_dialog::closing_dialog;
    HANDLE shown = nullptr, refused = nullptr;
    bool on_init() override {
      // The base class has to run first, because the images are asked for from the filled
      // controls.
      bool result = closing_dialog::on_init();
      shown = reinterpret_cast<HANDLE>(SendMessageW(GetDlgItem(window, id_of("pic")), STM_GETIMAGE, IMAGE_BITMAP, 0));
      refused = reinterpret_cast<HANDLE>(SendMessageW(GetDlgItem(window, id_of("outside")), STM_GETIMAGE, IMAGE_BITMAP, 0));
      return result;
    }
  } dialog(nullptr);
  orx::test::temp_folder elsewhere;
  // A valid image also lies outside the program folder, so a null handle for it means that the
  // path was refused, not that the file was absent.
  orx::test::write_binary_file(elsewhere / name, tiny_bmp());
  std::string outside = elsewhere.path().string() + "/" + name;
  ASSERT_TRUE(dialog.load_description(
      "<dialog width=\"90\" height=\"40\"><Static result=\"pic\" style=\"SS_BITMAP\" image=\"" + name +
      "\" width=\"8\" height=\"8\"/><Static result=\"outside\" style=\"SS_BITMAP\" image=\"" + outside +
      "\"/></dialog>"));
  EXPECT_EQ(dialog.run_description(), 1);
  EXPECT_NE(dialog.shown, nullptr);
  EXPECT_EQ(dialog.refused, nullptr);
  EXPECT_EQ(GetObjectType(dialog.shown), 0u);  // freed with the dialog
  std::remove(path.c_str());
}

// Child: the first id-less element of a fresh process gets 1000, and the
// counter moves on for the "dialog" and "data" elements too.
TEST(DescribedDialog, DISABLED_automatic_ids_host) {
  closing_dialog dialog(nullptr);
  ASSERT_TRUE(dialog.load_description(
      R"(<dialog width="90" height="40"><Edit result="first"/><data result="d"/><Edit result="second"/>)"
      R"(<Edit id="IDOK" result="ok"/><Edit id="7" result="seven"/></dialog>)"));
  EXPECT_EQ(dialog.run_description(), 1);
  // The first edit takes 1000, the data element 1001 and the second edit 1002; "IDOK" and "7" keep
  // the ids they were given.
  EXPECT_EQ(dialog.id_of("first"), 1000);
  EXPECT_EQ(dialog.id_of("second"), 1002);
  EXPECT_EQ(dialog.id_of("ok"), 1);
  EXPECT_EQ(dialog.id_of("seven"), 7);
  // The exit status is all the parent test sees of this process, so a failed expectation has to be
  // turned into a 1.
  if (::testing::Test::HasFailure()) std::exit(1);
  std::exit(0);
}

TEST(DescribedDialog, AutomaticIdsStartAt1000InAFreshProcess) {
  // The id counter belongs to the process and goes on from dialog to dialog, so tests run earlier
  // would have moved it past 1000.
  orx::test::child_process child("DescribedDialog.DISABLED_automatic_ids_host", {});
  EXPECT_TRUE(child.succeeded());
}

// Child: the "survey_dialog" of dialogs.ini, run until the automation
// client presses Enter; its packet and results go to ORX_TEST_RESULT.
TEST(DescribedDialog, DISABLED_survey_host) {
  class survey : public CDescribedDialog {
   public:
    using CDescribedDialog::CDescribedDialog;
    void on_timer(WPARAM id) override {
      if (id == 999) end_code = -1;
      // The base class handles the timer before the title changes, so "Survey ready" appears only
      // after its fill step has run.
      CDescribedDialog::on_timer(id);
      if (id == fill_timer) SetWindowTextW(window, u"Survey ready");
    }
    bool on_init() override {
      // The limit is 30 s here, longer than in the other dialogs, as an outside program has to
      // connect and type first.
      SetTimer(window, 999, 30000, nullptr);
      return CDescribedDialog::on_init();
    }
  } dialog(nullptr);
  // Chosen before the description is looked up by name in the next line.
  set_current_language("English");
  std::string description = dialog_description("survey_dialog");
  if (!dialog.load_description(description)) std::exit(2);
  // The inserted text contains its own placeholder, which must still be there in the result: a
  // second pass would repeat "chat: ".
  int code = dialog.run_description({{"@transcript@", "chat: @transcript@"}});
  std::string first;
  auto values = packet_map(dialog.result_packet(), &first);
  std::ofstream out(std::getenv("ORX_TEST_RESULT"));
  out << "code " << code << "\nfirst " << first << "\n";
  for (const auto& [key, value] : values) out << "packet " << key << "=" << value << "\n";
  for (const auto& child : dialog.results().children) out << "tree " << child->name << "=" << child->value << "\n";
  out << "root " << dialog.results().name << " " << dialog.results().get_attr_value("version") << "\n";
  // std::exit does not destroy local objects, so without this close the buffered text might never
  // reach the file.
  out.close();
  std::exit(0);
}

TEST(DescribedDialog, SurveyFromDialogsIniDrivenThroughAutomation) {
  // The child reads its description from this file, so it has to be in place before the process
  // starts.
  orx::test::install_program_file("dialogs.ini");
  orx::test::temp_folder folder;
  std::string socket = folder / "automation.sock";
  std::string result = folder / "result.txt";
  orx::test::child_process host("DescribedDialog.DISABLED_survey_host",
                                {{"ORX_AUTOMATION", socket}, {"ORX_TEST_RESULT", result}});
  // Returns when the driving script has finished or its 60 s are over; only then is the child's
  // exit checked and its file read.
  orx::test::run_tool("timeout 60 python3 " ORX_SOURCE_DIR "/tests/gui/automation/drive_survey.py " +
                      orx::test::shell_quote(socket));
  ASSERT_TRUE(host.succeeded());
  // The packet lines are sorted by key and include the transcript. The tree lines follow the
  // description and leave it out, since data values are not in the tree.
  EXPECT_EQ(orx::test::read_binary_file(result),
            "code 1\n"
            "first <results version='1'></results>\n"
            "packet again=true\n"
            "packet comment=gutok\n"
            "packet rating=drei\n"
            "packet transcript=chat: @transcript@\n"
            "tree comment=gutok\n"
            "tree again=true\n"
            "tree rating=drei\n"
            "root results 1\n");
}

}  // namespace
