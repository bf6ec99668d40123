/*
 * Checks how Win32 process calls behave on a POSIX system, from splitting a command line to
 * starting, waiting for and ending real programs. The splitting tests compare argument lists
 * directly. The tests built on the fixture mostly have a child write what it received to a file in
 * a temporary folder, wait for it, and then read that file back. The launch-by-shell-call tests
 * put their own opener script ahead in PATH and poll for its output, because that call gives them
 * no process handle to wait on.
 */
#include <windows.h>

#include "platform/kernel/process_internal.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orx::platform::split_command_line;
using orx::test::read_binary_file;
using orx::test::shell_quote;
using orx::test::tool_output;
using args = std::vector<std::string>;

// A raw command line and the list it must split into, with the program name as the first entry. A
// blank line expects an empty list, not one empty name.
struct split_case {
  const char* line;
  args expected;
};

TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
  // Backslashes count only in front of a quote, where each pair gives one backslash and an odd one
  // left over makes the quote literal. So `a\\"b c"` gives `a\b c`, with the quote opening a
  // quoted part, while `a\\\"b` gives `a\"b`. Elsewhere they stay as they are, as in `a\\b`. A
  // doubled quote inside a quoted part gives one literal quote, and a missing closing quote runs
  // to the end.
  const split_case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog   a  \t b  ", {"prog", "a", "b"}},
      {R"("C:\Program Files\app.exe" /x)", {R"(C:\Program Files\app.exe)", "/x"}},
      // The program name takes no backslash escapes.
      {R"(C:\dir\ x)", {R"(C:\dir\)", "x"}},
      {R"("my prog"tail x)", {"my progtail", "x"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog a\\b c\d)", {"prog", R"(a\\b)", R"(c\d)"}},
      {R"(prog a\"b)", {"prog", R"(a"b)"}},
      {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
      {R"(prog "" x)", {"prog", "", "x"}},
      {R"(prog "a""b" c)", {"prog", R"(a"b)", "c"}},
      {R"(prog "unterminated arg)", {"prog", "unterminated arg"}},
      {"prog a\tb", {"prog", "a", "b"}},
      {R"(notepad.exe C:\logs\logfile.log)", {"notepad.exe", R"(C:\logs\logfile.log)"}},
  };
  // The line is added to the failure text because the loop would otherwise not show which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << c.line;
}

// Python's subprocess.list2cmdline quotes an argument list by the same rules;
// splitting its output must give the list back.
TEST(SplitCommandLine, UndoesPythonsListToCommandLine) {
  // The list mixes cases that need different quoting: blanks, a tab, an empty argument, inner
  // quotes, and backslashes both before a quote and at the end. The first entry stays plain
  // because the program name follows its own rule.
  const args original = {"prog", "plain", "two words", "", R"(back\slash)", R"(trailing\)", R"(quo"te)",
                         R"(both \" and \\")", "tab\there", R"(end with space\ )"};
  std::string script = "import subprocess,sys; sys.stdout.write(subprocess.list2cmdline(sys.argv[1:]))";
  // The arguments are quoted for the shell so that they reach Python unchanged. With `-c`,
  // Python's `sys.argv[0]` is `-c` itself, so `sys.argv[1:]` is exactly this list.
  std::string command = "python3 -c " + shell_quote(script);
  for (const auto& a : original) command += " " + shell_quote(a);
  std::string line = tool_output(command);
  EXPECT_EQ(split_command_line(line), original) << line;
}

// Gives each test a folder for the files its children write, and a helper that runs a program to
// its end. Google Test builds a new fixture object per test, so tests do not see each other's
// files.
class ProcessTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return folder_ / name; }

  // Runs a command line to its end; returns its exit code.
  static DWORD run(const std::string& command_line, const char* directory = nullptr) {
    // CreateProcessA takes a writable command line, so it gets a copy and not the caller's const
    // string.
    std::string buffer = command_line;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                               &info))
        << command_line;
    // The expectation above does not stop the function. The structure started zeroed, so a null
    // handle means there is nothing to wait for or close, and the returned value matches no exit
    // code the tests expect.
    if (!info.hProcess) return 0xFFFFFFFFu;
    // The limit is in milliseconds, so a hung child fails the test after two minutes instead of
    // blocking the run.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // A successful start gives two handles, and the caller owns both.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  // A command line that makes python3 write its arguments, one per line, to `out`.
  std::string dump_arguments(const std::string& out) const {
    // `chr(10)` stands in for a newline escape, which would need a backslash inside the quoted
    // script. The first argument is the output path and the rest is joined without a final
    // newline. `out` is appended unquoted, so its path must contain no blanks.
    return "python3 -c \"import sys; open(sys.argv[1], 'w').write(chr(10).join(sys.argv[2:]))\" " + out;
  }

  orx::test::temp_folder folder_;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramWithoutAShell) {
  std::string out = file("args.txt");
  // A shell would run the `touch` in the command line and create this file, so its absence shows
  // that none was involved.
  std::string marker = file("pwned");
  EXPECT_EQ(run(dump_arguments(out) + R"( "a b" c\"d $HOME `id` ; touch )" + marker), 0u);
  // The quotes are removed from `a b` and `\"` becomes a plain quote, but `$HOME`, the backticks
  // and the semicolon arrive as ordinary text, each as its own argument.
  EXPECT_EQ(read_binary_file(out), "a b\nc\"d\n$HOME\n`id`\n;\ntouch\n" + marker);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, TheChildInheritsOnlyTheStandardFiles) {
  // Deliberately without O_CLOEXEC, at a number the child would not reach itself.
  int opened = open(file("held.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  // A descriptor made by `dup2` has no close-on-exec flag, so it would survive into the child
  // unless the launch code keeps it out.
  ASSERT_EQ(dup2(opened, 100), 100);
  close(opened);
  std::string out = file("fds.txt");
  EXPECT_EQ(run("python3 -c \"import os,sys; open(sys.argv[1],'w').write(' '.join(os.listdir('/proc/self/fd')))\" " +
                out),
            0u);
  close(100);
  // Blanks at both ends let the searches match whole numbers: ` 2 ` cannot match inside 12 or 20,
  // and the first and last entries are found too.
  std::string listed = " " + read_binary_file(out) + " ";
  // Finding standard error in the list shows that it is a real listing, so the missing 100 below
  // means something.
  EXPECT_NE(listed.find(" 2 "), std::string::npos) << listed;
  EXPECT_EQ(listed.find(" 100 "), std::string::npos) << listed;
}

TEST_F(ProcessTest, ExitCodeAndCurrentDirectory) {
  EXPECT_EQ(run("python3 -c \"import sys; sys.exit(7)\""), 7u);
  std::string out = file("cwd.txt");
  fs::create_directory(folder_.path() / "sub");
  std::string sub = (folder_.path() / "sub").string();
  EXPECT_EQ(run("python3 -c \"import os,sys; open(sys.argv[1],'w').write(os.getcwd())\" " + out, sub.c_str()), 0u);
  // The child reports its folder with symbolic links resolved, while the temporary path may go
  // through one, so both sides are resolved before comparing.
  EXPECT_EQ(fs::canonical(read_binary_file(out)), fs::canonical(sub));
}

TEST_F(ProcessTest, EnvironmentBlockIsTheChildsWholeEnvironment) {
  std::string out = file("env.txt");
  // env prints its environment (given by path: the block has no PATH).
  std::string line = "/usr/bin/env";
  // Each entry ends in a zero byte and one more zero ends the block. The zeros are added as single
  // characters because a C string literal would be cut at the first one.
  std::string block = std::string("ORX_FIRST=1") + '\0' + "ORX_SECOND=two words" + '\0' + '\0';
  STARTUPINFOA startup{};
  PROCESS_INFORMATION info{};
  std::string command = line;
  // Text still buffered for standard output would otherwise be written into the capture file once
  // descriptor 1 is switched.
  std::fflush(stdout);
  // The child takes over this process's standard output, so descriptor 1 is pointed at the file
  // just for the launch. It is put back before `started` is asserted, since a failed assertion
  // returns at once and would leave later test output going to the file.
  int saved = dup(1);
  FILE* capture = std::fopen(out.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 1);
  BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, block.data(), nullptr, &startup,
                                &info);
  dup2(saved, 1);
  close(saved);
  std::fclose(capture);
  ASSERT_TRUE(started);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // An exact match, so one variable inherited from the test process would fail it.
  EXPECT_EQ(read_binary_file(out), "ORX_FIRST=1\nORX_SECOND=two words\n");
}

TEST_F(ProcessTest, ApplicationNameIsTheProgramAndCommandLineTheArguments) {
  std::string script = file("show.sh");
  // The script prints its own path and then each argument, each followed by a bar, into a file
  // beside itself. The bars show where one argument ends, even an empty one.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/shown.txt\"\n";
  fs::permissions(script, fs::perms::owner_all);
  std::string command_line = "ignored-name first \"second arg\"";
  STARTUPINFOA startup{};
  PROCESS_INFORMATION info{};
  // With an application name given, that file is run and the first word of the command line is
  // dropped. The script therefore sees its own path as `$0`, then `first` and `second arg`.
  ASSERT_TRUE(CreateProcessA(script.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(read_binary_file(file("shown.txt")), script + "|first|second arg|");
}

TEST_F(ProcessTest, MissingProgramFails) {
  // Each entry is copied into a string, which gives the call the writable buffer it needs. The
  // empty line must fail in the same way as the missing programs.
  for (std::string line : {"no-such-program-2718 x", R"(C:\nowhere\app.exe)", ""}) {
    STARTUPINFOA startup{};
    PROCESS_INFORMATION info{};
    // Clears the code left by the previous round, so a call that failed without setting one would
    // be noticed.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << line;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << line;
    EXPECT_EQ(info.hProcess, nullptr);
  }
}

TEST_F(ProcessTest, TerminateProcessEndsAChildWithTheGivenCode) {
  std::string line = "sleep 60";
  STARTUPINFOA startup{};
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // The child sleeps for a minute, so it is still running here and reports the placeholder code.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
  EXPECT_TRUE(TerminateProcess(info.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
  // A zero timeout only polls: once the process has ended, its thread handle must already be
  // signalled.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 9u);
  // A process that has already ended cannot be ended again, so the second call reports failure.
  EXPECT_FALSE(TerminateProcess(info.hProcess, 1));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST(ProcessDeathTest, TerminateProcessOfTheOwnProcessEndsItAtOnce) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("atexit ran", stderr); });
        TerminateProcess(GetCurrentProcess(), 3);
      },
      ::testing::ExitedWithCode(3), "^$");
}

TEST(ProcessPriority, NormalClassIsAccepted) {
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  // A value that is not a priority class is refused with an error instead of being ignored.
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ShellExecuteA hands URLs to xdg-open; a stand-in earlier in PATH records
// what it was given.
class ShellExecuteTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    fs::create_directory(folder_.path() / "bin");
    std::string opener = (folder_.path() / "bin" / "xdg-open").string();
    // The script writes to a temporary name and then renames it. The test polls for the final
    // name, so it can never read a half-written file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << file("opened.tmp") << "\"\nmv \""
                          << file("opened.tmp") << "\" \"" << file("opened.txt") << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", ((folder_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    // PATH belongs to the whole process, so leaving it changed would affect later tests.
    setenv("PATH", saved_path_.c_str(), 1);
    ProcessTest::TearDown();
  }

  // What the stand-in opener received, waiting for it a bounded time.
  std::string opened() const {
    // At most 600 rounds of 100 ms, about a minute. The launch gives no handle to wait on, so the
    // file's appearance is the only signal.
    for (int i = 0; i < 600 && !fs::exists(file("opened.txt")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return read_binary_file(file("opened.txt"));
  }

  std::string saved_path_;
};

TEST_F(ShellExecuteTest, OpenOfAUrlRunsXdgOpenWithTheUrlAsOneArgument) {
  // A shell would split this at the blank, the semicolon and the ampersand and run both
  // substitutions. One bar at the end of the result shows that it arrived whole.
  const char* url = "https://example.test/a b;$(id)&x=`y`";
  HINSTANCE result = ShellExecuteA(nullptr, "open", url, nullptr, nullptr, 1);
  // ShellExecuteA returns a number dressed as a handle: above 32 means success, and lower values
  // are error codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  EXPECT_EQ(opened(), std::string(url) + "|");
}

TEST_F(ShellExecuteTest, OpenOfADocumentPassesItsAbsolutePath) {
  // The leading dash would look like an option to the opener. Passing the absolute path avoids
  // that, and it also shows that the name was resolved against the given folder.
  std::ofstream(file("-notes.txt")) << "x";
  HINSTANCE result = ShellExecuteA(nullptr, nullptr, "-notes.txt", nullptr, folder_.path().c_str(), 1);
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  EXPECT_EQ(opened(), file("-notes.txt") + "|");
}

TEST_F(ShellExecuteTest, OpenOfAProgramStartsItWithTheParametersSplit) {
  std::string script = file("tool.sh");
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << file("opened.tmp") << "\"\nmv \""
                        << file("opened.tmp") << "\" \"" << file("opened.txt") << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  HINSTANCE result = ShellExecuteA(nullptr, "open", "tool.sh", R"(one "two words" $HOME;x)", folder_.path().c_str(), 1);
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  EXPECT_EQ(opened(), "one|two words|$HOME;x|");
}

TEST_F(ShellExecuteTest, Failures) {
  // A verb other than open has no handler for a URL, while a missing file and an empty name both
  // count as not found.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "print", "https://x.test/", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", file("missing.txt").c_str(), nullptr, nullptr, 1)),
            SE_ERR_FNF);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, 1)), SE_ERR_FNF);
}

}  // namespace
