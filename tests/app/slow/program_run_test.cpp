// The real executables, run headless from a fixture folder with a runtime
// folder of their own: start in the role their file name gives, leave on
// the exit event or SIGTERM with exit code 0, and take their temporary files
// and runtime endpoints with them.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/platform/slow/x_child_case.h"
#include "tests/support/program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_folder = ORX_BINARY_DIR "/client";
constexpr const char* started_line = "Starting GUI 3.0.4 compiled on Jun 20 2007";

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    orx::test::write_binary_file(work_ / "ORXConfiguration.ini",
                                 "[ORXClientBeam]\r\nProxyHost=127.0.0.1:1\r\n[ORXDeskBeam]\r\nProxyHost=127.0.0.1:1\r\n");
    // Left by an earlier run: the program removes it at exit.
    orx::test::write_binary_file(work_ / "code_file.orx", "1234");
    // This process signals the program's exit event in the same runtime folder.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }

  orx::test::program_options options(const std::string& executable, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), executable);
    orx::test::program_options run = orx::test::command(arguments);
    run.working_folder = work_.path().string();
    run.env = {{"ORX_HEADLESS", "1"},
               {"XDG_RUNTIME_DIR", runtime_},
               {"XDG_CONFIG_HOME", home_ / "config"},
               {"XDG_DATA_HOME", home_ / "data"},
               {"ORX_REGISTRY_FILE", home_ / "registry"},
               {"ORX_AUTOMATION", automation_socket()}};
    run.unset_env = {"DISPLAY"};
    return run;
  }
  std::string automation_socket() const { return home_ / "automation.sock"; }

  // The program's main window title, read through the automation socket
  // (answering the role question when asked to).
  std::string main_window_title(const std::string& answer = "", const std::string& screenshot = "") {
    std::string out = orx::test::tool_output(
        "timeout 60 python3 " ORX_SOURCE_DIR "/tests/app/automation/program_window.py " +
        orx::test::shell_quote(automation_socket()) + " " + orx::test::shell_quote(answer) + " " +
        orx::test::shell_quote(screenshot));
    auto start = out.find("main window: [");
    if (start == std::string::npos) return "none: " + out;
    start += 14;
    return out.substr(start, out.find(']', start) - start);
  }

  void expect_gone_cleanly(orx::test::program& run) {
    auto status = run.wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running; stderr:\n" << run.errors();
    EXPECT_TRUE(status->succeeded()) << status->describe() << "\n" << run.errors();
    for (const char* name : {"code_file.orx", "gui_start.out", "logfile.log"})
      EXPECT_FALSE(fs::exists(work_ / name)) << name;
    EXPECT_TRUE(fs::is_empty(runtime_ + "/orx")) << "runtime endpoints left behind";
  }

  orx::test::temp_folder work_, home_;
  std::string runtime_ = home_ / "runtime";
};

// Another process's exit event (the layer's named events reach other
// processes wherever its thread functions are linked, as here).
// The exit watcher makes the event on its own thread, so it may come a
// little after the window; the last error when it never comes.
DWORD signal_exit_event(pid_t pid) {
  if (pid == static_cast<pid_t>(GetCurrentProcessId())) return ERROR_INVALID_PARAMETER;
  const std::string name = "Global\\VORAEXIT_" + std::to_string(pid);
  DWORD error = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
      // The program may end before it answers the set; its exit shows it.
      SetEvent(event);
      CloseHandle(event);
      return 0;
    } else {
      error = GetLastError();
    }
    std::this_thread::sleep_for(20ms);
  }
  return error;
}

TEST_F(ProgramRun, TheExitEventEndsTheClientWithItsFilesAndEndpoints) {
  orx::test::program run(options(program_folder + "/orxclient", {"-debug"}));
  ASSERT_TRUE(run.wait_for_output(started_line, 60s, true)) << run.errors();
  EXPECT_EQ(main_window_title(), "Selvanticor     ");
  ASSERT_EQ(signal_exit_event(run.pid()), 0u) << (run.running() ? "running" : "ended") << "\n" << run.errors();
  expect_gone_cleanly(run);
}

TEST_F(ProgramRun, ShowsTheMainWindowUnderX) {
  if (!orx::test::xvfb_server::installed()) GTEST_SKIP() << "Xvfb is not installed";
  orx::test::xvfb_server server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  auto under_x = options(program_folder + "/orxclient", {"-debug"});
  under_x.env.push_back({"DISPLAY", server.display()});
  under_x.env[0] = {"ORX_HEADLESS", "0"};
  under_x.unset_env.clear();
  const std::string picture = ORX_BINARY_DIR "/tests/program_main_window.png";
  std::remove(picture.c_str());
  orx::test::program run(under_x);
  ASSERT_TRUE(run.wait_for_output(started_line, 60s, true)) << run.errors();
  EXPECT_EQ(main_window_title("", picture), "Selvanticor     ");
  orx::test::expect_screenshot(picture, "main window");
  ASSERT_EQ(signal_exit_event(run.pid()), 0u) << (run.running() ? "running" : "ended") << "\n" << run.errors();
  expect_gone_cleanly(run);
}

TEST_F(ProgramRun, SigtermEndsTheDeskTheSameWay) {
  orx::test::write_binary_file(work_ / "logfile.log", "an earlier run\n");
  orx::test::program run(options(program_folder + "/orxdesk", {"--username", "desk", "--password", "pw-77"}));
  EXPECT_EQ(main_window_title(), "ORX Beam Desk");
  // The password is not in the process's argument memory.
  const std::string cmdline = orx::test::read_binary_file("/proc/" + std::to_string(run.pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find("pw-77"), std::string::npos);
  EXPECT_NE(cmdline.find("desk"), std::string::npos);
  run.signal(SIGTERM);
  expect_gone_cleanly(run);
  // The earlier log kept its place under the tick-prefixed name.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(work_.path()))
    if (entry.path().filename().string().ends_with("_logfile.log")) ++kept;
  EXPECT_EQ(kept, 1);
}

TEST_F(ProgramRun, DebugInsideAnotherArgumentSwitchesTheDebugLogOn) {
  {
    orx::test::program run(options(program_folder + "/orxclient", {"--on-load", "main?note=x-debugx"}));
    ASSERT_TRUE(run.wait_for_output(started_line, 60s, true)) << run.errors();
    run.signal(SIGTERM);
    expect_gone_cleanly(run);
  }
  orx::test::program run(options(program_folder + "/orxclient", {"--silent"}));
  EXPECT_EQ(main_window_title(), "Selvanticor     ");
  run.signal(SIGTERM);
  expect_gone_cleanly(run);
  EXPECT_EQ(run.errors().find(started_line), std::string::npos);  // the GUI log went to its file
}

// Links and copies live beside the build's program (a hard link needs the
// same file system); each test removes its own.
class ProgramRole : public ProgramRun {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(links_, ignored);
  }
  std::string links_ = program_folder + "/role-links-" + std::to_string(::getpid());
};

TEST_F(ProgramRole, AHardLinkTakesItsOwnNameASymlinkTheTargets) {
  fs::create_directories(links_);
  fs::create_hard_link(program_folder + "/orxclient", links_ + "/orxdesk");
  fs::create_directories(links_ + "/sym");
  fs::create_symlink(program_folder + "/orxclient", links_ + "/sym/orxdesk");
  {
    orx::test::program run(options(links_ + "/orxdesk", {}));
    EXPECT_EQ(main_window_title(), "ORX Beam Desk");
    run.signal(SIGTERM);
    expect_gone_cleanly(run);
  }
  orx::test::program run(options(links_ + "/sym/orxdesk", {}));
  EXPECT_EQ(main_window_title(), "Selvanticor     ");  // /proc/self/exe names the target
  run.signal(SIGTERM);
  expect_gone_cleanly(run);
}

TEST_F(ProgramRole, ANameWithoutEitherWordAsksAndTheAnswerDecides) {
  fs::create_directories(links_);
  fs::create_hard_link(program_folder + "/orxclient", links_ + "/beam");
  {
    orx::test::program run(options(links_ + "/beam", {}));
    EXPECT_EQ(main_window_title("yes"), "Selvanticor     ");
    run.signal(SIGTERM);
    expect_gone_cleanly(run);
  }
  orx::test::program run(options(links_ + "/beam", {}));
  EXPECT_EQ(main_window_title("no"), "ORX Beam Desk");
  run.signal(SIGTERM);
  expect_gone_cleanly(run);
}

TEST_F(ProgramRole, TheStartUpDialogsCancelEndsTheProgramBeforeItsWindow) {
  fs::create_directories(links_);
  fs::create_hard_link(program_folder + "/orxclient", links_ + "/orxclient");
  orx::test::write_binary_file(
      links_ + "/dialogs.ini",
      "[English]\nsod_dialog=<dialog left=\"0\" top=\"0\" width=\"200\" height=\"70\" title=\"Before we start\" "
      "style=\"WS_POPUP WS_CAPTION WS_SYSMENU\" fontName=\"MS Shell Dlg\" fontSize=\"8\"><Button left=\"20\" "
      "top=\"44\" width=\"60\" height=\"14\" id=\"IDOK\" title=\"Go\"/><Button left=\"120\" top=\"44\" "
      "width=\"60\" height=\"14\" id=\"IDCANCEL\" title=\"Stop\"/></dialog>\n");
  auto press = [&](const char* button) {
    return orx::test::tool_output("timeout 60 python3 " ORX_SOURCE_DIR "/tests/app/automation/press_button.py " +
                                  orx::test::shell_quote(automation_socket()) + " 'Before we start' " + button);
  };
  {
    orx::test::program run(options(links_ + "/orxclient", {"-debug"}));
    EXPECT_NE(press("Stop").find("pressed"), std::string::npos);
    expect_gone_cleanly(run);
    EXPECT_EQ(run.errors().find(started_line), std::string::npos) << run.errors();
  }
  orx::test::program run(options(links_ + "/orxclient", {}));
  EXPECT_NE(press("Go").find("pressed"), std::string::npos);
  EXPECT_EQ(main_window_title(), "Selvanticor     ");
  run.signal(SIGTERM);
  expect_gone_cleanly(run);
}

}  // namespace
