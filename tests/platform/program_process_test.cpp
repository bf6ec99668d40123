// What a program asks of its own process: profile strings, the command line
// and the argument store, console control events, MoveFileA, and the socket
// files a hard end of the process removes.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/kernel/process_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using orx::test::temp_folder;

// Reads one profile value and checks its terminator. The buffer has one byte more than the call is
// told about and is filled with `#`, so a missing zero shows up, and indexing at `count` stays
// inside even if the call reported the full size.
std::string profile(const std::string& file, const char* section, const char* key, const char* fallback,
                    DWORD size = 1024) {
  std::vector<char> buffer(size + 1, '#');
  DWORD count = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, file.c_str());
  EXPECT_EQ(buffer[count], '\0');
  return std::string(buffer.data(), count);
}

TEST(ProfileStrings, ReadsValuesByTheIniRules) {
  temp_folder folder;
  const std::string file = folder / "ORXConfiguration.ini";
  // The file mixes both line endings, padded names and values, matched and mismatched quotes, a
  // commented-out key and a repeated key, so that each row below tests one rule.
  orx::test::write_binary_file(file,
                               "; a comment line\r\n"
                               "[ORXClientBeam]\r\n"
                               "  ProxyHost =  relay.example:443  \r\n"
                               "Quoted=\"  kept blanks  \"\r\n"
                               "Single='x'\r\n"
                               "Mismatched=\"x'\r\n"
                               ";UseSSL=TRUE\r\n"
                               "Empty=\r\n"
                               "Twice=first\r\n"
                               "Twice=second\r\n"
                               "[ Other ]\n"
                               "ProxyHost=other\n");
  // Blanks around a value are trimmed, but those inside a matching pair of quotes are kept.
  // Mismatched quotes stay as part of the value. An empty value is still a value, so the default
  // is not used, and the first of two equal keys wins.
  struct row {
    const char* section;
    const char* key;
    const char* expected;
  } rows[] = {
      {"ORXClientBeam", "ProxyHost", "relay.example:443"},
      {"orxclientbeam", "PROXYHOST", "relay.example:443"},  // names without case
      {"ORXClientBeam", "Quoted", "  kept blanks  "},
      {"ORXClientBeam", "Single", "x"},
      {"ORXClientBeam", "Mismatched", "\"x'"},
      {"ORXClientBeam", "UseSSL", "default"},  // commented out
      {"ORXClientBeam", "Empty", ""},
      {"ORXClientBeam", "Twice", "first"},
      {"Other", "ProxyHost", "other"},
      {"Missing", "ProxyHost", "default"},
  };
  for (const row& r : rows)
    EXPECT_EQ(profile(file, r.section, r.key, "default"), r.expected) << r.section << "/" << r.key;
  // The default is trimmed as well when it is returned, here because the file does not exist.
  EXPECT_EQ(profile(folder / "absent.ini", "ORXClientBeam", "ProxyHost", " -1 "), "-1");
  // A null section simply gives the default here.
  EXPECT_EQ(profile(file, nullptr, "ProxyHost", "d"), "d");
}

TEST(ProfileStrings, CutsALongValueToTheBuffer) {
  temp_folder folder;
  const std::string file = folder / "long.ini";
  orx::test::write_binary_file(file, "[s]\nk=" + std::string(1500, 'v') + "\n");
  // The size includes the terminator, so 1024 leaves room for 1023 of the 1500 characters, and a
  // size of 1 leaves room for none.
  EXPECT_EQ(profile(file, "s", "k", "", 1024), std::string(1023, 'v'));
  EXPECT_EQ(profile(file, "s", "k", "", 1), "");
  char untouched = '#';
  // With size 0 there is no room even for the terminator, so nothing may be written.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", &untouched, 0, file.c_str()), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(ProgramArguments, SecretValuesLeaveTheProcessMemoryAndTheCommandLine) {
  // The values of the secret option sit at indexes 4 and 6. The last one looks like an option
  // itself, but it follows `--password` and so must be treated as a secret.
  std::vector<std::string> texts = {"/opt/orx/orxdesk", "--username", "desk one", "--password",
                                    "s3cret \"pw\"", "--password", "-debug"};
  std::vector<char*> argv;
  // These pointers lead into the strings' own memory, so `texts` must not grow or be changed from
  // here on. The null at the end matches what `main` receives.
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const char* const secret[] = {"--password", nullptr};
  orx_store_program_arguments(static_cast<int>(texts.size()), argv.data(), secret);

  // argv's own memory no longer holds the values (others can read it).
  EXPECT_EQ(std::strlen(argv[4]), 0u);
  EXPECT_EQ(std::strlen(argv[6]), 0u);
  EXPECT_STREQ(argv[2], "desk one");

  // The store keeps its own copy, so the program can still read the secrets after they are wiped
  // from argv. An index equal to the count gives null.
  ASSERT_EQ(orx_program_argument_count(), 7);
  EXPECT_STREQ(orx_program_argument(4), "s3cret \"pw\"");
  EXPECT_STREQ(orx_program_argument(6), "-debug");
  EXPECT_EQ(orx_program_argument(7), nullptr);

  // Each secret is replaced by an empty argument instead of being dropped, so the line still
  // splits into seven entries and the others keep their positions.
  const std::string line = GetCommandLineA();
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_EQ(line.find("-debug"), std::string::npos) << line;
  EXPECT_EQ(orx::platform::split_command_line(line),
            (std::vector<std::string>{"/opt/orx/orxdesk", "--username", "desk one", "--password", "",
                                      "--password", ""}));

  // After this the stored secrets read as empty strings, while ordinary arguments remain.
  orx_forget_secret_arguments();
  EXPECT_STREQ(orx_program_argument(4), "");
  EXPECT_STREQ(orx_program_argument(2), "desk one");
}

TEST(ProgramArguments, TheCommandLineSplitsBackIntoTheArguments) {
  // In memory the sixth text ends in two backslashes and the seventh has a backslash right before
  // a quote, the cases where quoting must double backslashes to survive the split.
  std::vector<std::string> texts = {"orxclient", "", "a b", "tab\there", "q\"uote", "back\\\\", "end\\\" x",
                                    "plain"};
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  // A null list means that no option is secret, so the line holds each argument in full.
  orx_store_program_arguments(static_cast<int>(texts.size()), argv.data(), nullptr);
  EXPECT_EQ(orx::platform::split_command_line(GetCommandLineA()), texts);
}

TEST(MoveFile, NeverReplacesAnExistingTarget) {
  temp_folder folder;
  orx::test::write_binary_file(folder / "log", "new");
  orx::test::write_binary_file(folder / "kept", "old");
  // A plain POSIX rename would silently replace the target. The call must refuse instead and leave
  // both files with their old contents.
  EXPECT_FALSE(MoveFileA((folder / "log").c_str(), (folder / "kept").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(orx::test::read_binary_file(folder / "kept"), "old");
  EXPECT_EQ(orx::test::read_binary_file(folder / "log"), "new");

  EXPECT_TRUE(MoveFileA((folder / "log").c_str(), (folder / "renamed").c_str()));
  EXPECT_EQ(orx::test::read_binary_file(folder / "renamed"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "log"));
  // The source was moved away just above, so a second move finds nothing.
  EXPECT_FALSE(MoveFileA((folder / "log").c_str(), (folder / "again").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// --- console control events, each case in a process of its own -------------

std::atomic<DWORD> seen_event{0xFFFFFFFF};
// Written by the handler and read by the test's thread, so it is atomic like the others. It shows
// which thread the handler ran on.
std::atomic<DWORD> handler_thread{0};
// What the handler returns: TRUE claims the event, FALSE passes it on to the default treatment.
std::atomic<BOOL> handler_answer{FALSE};

// The thread id is stored before the event. The test waits for the event and then reads the id, so
// the reverse order could let it see an old id.
BOOL WINAPI record_event(DWORD event) {
  handler_thread = GetCurrentThreadId();
  seen_event = event;
  return handler_answer.load();
}

// The child registers this handler and removes it again. If it still ran, exit code 3 would fail
// the parent's check for 0.
BOOL WINAPI never_called(DWORD) {
  std::_Exit(3);  // the handler added last answered first
}

// Polls every 5 ms for up to 20 seconds. The idle value is 0xFFFFFFFF and not 0, because
// `CTRL_C_EVENT` is itself 0 and would seem to have arrived already.
bool wait_for_event(DWORD expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (seen_event == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Runs one of the disabled tests below in a new process and returns its raw wait status, to be
// read with the `WIF...` macros. The `DISABLED_` prefix keeps Google Test from running those in a
// normal pass, where their signals would hit the whole test program.
int run_child(const std::string& name) {
  orx::test::child_process child("ConsoleControl.DISABLED_" + name, {});
  EXPECT_TRUE(child.started());
  return child.wait();
}

TEST(ConsoleControl, DISABLED_terminate_and_hangup_child) {
  ASSERT_TRUE(SetConsoleCtrlHandler(never_called, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(never_called, FALSE));
  ASSERT_TRUE(SetConsoleCtrlHandler(record_event, TRUE));
  ::raise(SIGTERM);
  ASSERT_TRUE(wait_for_event(CTRL_SHUTDOWN_EVENT));
  EXPECT_NE(handler_thread.load(), GetCurrentThreadId());  // never in the signal handler
  // Back to the idle value, so the next wait can only be satisfied by a new event.
  seen_event = 0xFFFFFFFF;
  ::kill(::getpid(), SIGHUP);
  ASSERT_TRUE(wait_for_event(CTRL_LOGOFF_EVENT));
  // Both answered FALSE and the process goes on: it leaves on its own.
}

TEST(ConsoleControl, DISABLED_interrupt_refused_child) {
  ASSERT_TRUE(SetConsoleCtrlHandler(record_event, TRUE));
  ::raise(SIGINT);
  // The result is ignored on purpose: the process may be ended by the signal while it is still
  // polling.
  wait_for_event(CTRL_C_EVENT);
  // Keeps the process alive long enough to be ended. If that never happened, it would exit
  // normally and the parent's check for a signal would fail.
  std::this_thread::sleep_for(std::chrono::seconds(20));  // SIGINT's default ends it first
}

TEST(ConsoleControl, DISABLED_interrupt_handled_child) {
  // Set before the signal is raised, so that the handler claims the interrupt and the child can
  // exit normally.
  handler_answer = TRUE;
  ASSERT_TRUE(SetConsoleCtrlHandler(record_event, TRUE));
  ::raise(SIGINT);
  ASSERT_TRUE(wait_for_event(CTRL_C_EVENT));
}

TEST(ConsoleControl, TerminateAndHangUpReachTheHandlersOnAThreadAndEndNothing) {
  int status = run_child("terminate_and_hangup_child");
  // Exit code 0 means that the child survived both signals and that its own assertions held.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ConsoleControl, AnInterruptNoHandlerTakesEndsTheProcessAsSigintWould) {
  int status = run_child("interrupt_refused_child");
  // It must have died from the signal itself. An ordinary exit with some code would look different
  // to a parent such as a shell.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  status = run_child("interrupt_handled_child");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --- a hard end removes the socket files the process serves -----------------

TEST(TerminateOwnProcess, DISABLED_serves_then_terminates_child) {
  // Creating the named event is what makes the socket file appear, as the check below confirms.
  // The handle is left open, so removal is up to the process end.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Global\\VORAEXIT_test_endpoint");
  ASSERT_NE(event, nullptr);
  const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/orx/event-VORAEXIT_test_endpoint";
  ASSERT_TRUE(std::filesystem::exists(socket)) << socket;
  // Google Test ends with 1 when an assertion fails, so code 7 can only mean that this line was
  // reached.
  TerminateProcess(GetCurrentProcess(), 7);
}

TEST(TerminateOwnProcess, RemovesTheSocketFilesItServes) {
  temp_folder folder;
  // The XDG rules require the runtime folder to be accessible to its owner alone.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  orx::test::child_process child("TerminateOwnProcess.DISABLED_serves_then_terminates_child",
                                 {{"XDG_RUNTIME_DIR", folder.path().string()}});
  ASSERT_TRUE(child.started());
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);  // the child's own checks passed
  // The folder must still be there: it shows that the child worked in this place, so finding it
  // empty means that the socket was removed and not that it was never made.
  ASSERT_TRUE(std::filesystem::exists(folder / "orx"));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "orx"));
}

}  // namespace
