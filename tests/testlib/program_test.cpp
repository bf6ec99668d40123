// The program launcher: argument vector, environment, working folder, captured output,
// deadlines, signals and exit statuses, and no child left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using orx::test::program;
using orx::test::program_options;
using orx::test::run_program;

// The fourth item becomes the script's $0, so whatever a test appends to argv starts at $1.
program_options shell(const std::string& script) {
  program_options options;
  options.argv = {"/bin/sh", "-c", script, "sh"};
  return options;
}

// Signal 0 delivers nothing and only checks that the pid exists. An unreaped child still counts as
// alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Program, ArgumentsEnvironmentAndFolderReachTheChild) {
  orx::test::temp_folder folder;
  ::setenv("ORX_PROGRAM_TEST_DROPPED", "1", 1);
  // printf repeats its format for each argument, so an empty one shows up as two bars in a row.
  // The "-unset" default applies only when the variable is absent, not when it is empty.
  program_options options = shell("printf '%s|' \"$@\"; printf '%s|%s|' \"$ORX_A\" \"${ORX_PROGRAM_TEST_DROPPED-unset}\"; pwd");
  options.argv.insert(options.argv.end(), {"two words", "", "$HOME"});
  options.env = {{"ORX_A", "a=b c"}};
  options.unset_env = {"ORX_PROGRAM_TEST_DROPPED"};
  options.working_folder = folder.path().string();
  auto result = run_program(options, 10s);
  ::unsetenv("ORX_PROGRAM_TEST_DROPPED");
  EXPECT_TRUE(result.status.succeeded()) << result.status.describe();
  // The temporary directory may be reached through a symbolic link, while pwd in the child gives
  // the resolved path.
  EXPECT_EQ(result.output, "two words||$HOME|a=b c|unset|" +
                               std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(Program, OutputsAreCapturedApartAndExitStatusesReported) {
  struct expected {
    const char* script;
    bool exited;
    int code_or_signal;
  };
  // In the second case the shell signals itself, so the status carries a signal and no exit code.
  for (const auto& c : {expected{"echo out; echo err >&2; exit 3", true, 3},
                        expected{"kill -TERM $$", false, SIGTERM}, expected{"exit 0", true, 0}}) {
    auto result = run_program(shell(c.script), 10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status.exited, c.exited) << c.script;
    EXPECT_EQ(c.exited ? result.status.code : result.status.signal, c.code_or_signal) << c.script;
  }
  auto both = run_program(shell("echo out; echo err >&2"), 10s);
  EXPECT_EQ(both.output, "out\n");
  EXPECT_EQ(both.errors, "err\n");
}

TEST(Program, ChildThatFillsThePipesDoesNotBlock) {
  // Both amounts are larger than a usual pipe buffer, so the child finishes only if both pipes are
  // drained while it runs.
  auto result = run_program(shell("head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2"), 30s);
  EXPECT_TRUE(result.status.succeeded());
  EXPECT_EQ(result.output.size(), 1000000u);
  EXPECT_EQ(result.errors.size(), 300000u);
}

TEST(Program, DeadlineStopsAChildAndItIsReaped) {
  // exec replaces the shell, so the signal hits sleep itself and no grandchild stays behind.
  auto result = run_program(shell("exec sleep 60"), 200ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status.signal, SIGTERM);

  pid_t pid = 0;
  {
    program stubborn(shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
    pid = stubborn.pid();
    // Waiting for "ready" makes sure the trap is set, so SIGTERM is ignored and stop has to go on
    // to SIGKILL.
    ASSERT_TRUE(stubborn.wait_for_output("ready", 10s));
    auto status = stubborn.stop(200ms);
    EXPECT_EQ(status.signal, SIGKILL);
  }
  EXPECT_FALSE(alive(pid));
  {
    program forgotten(shell("exec sleep 60"));
    pid = forgotten.pid();
  }
  EXPECT_FALSE(alive(pid));  // the destructor stopped and reaped it
}

TEST(Program, InputLinesAndSignals) {
  program_options options = shell("while read line; do echo \"got $line\"; done; echo done");
  options.input_pipe = true;
  program echo(options);
  echo.write_input("one\ntwo\n");
  EXPECT_EQ(echo.read_line(10s), "got one");
  EXPECT_EQ(echo.read_line(10s), "got two");
  // The child is now blocked in read with its input still open, so no line can come and the
  // time-out throws.
  EXPECT_THROW(echo.read_line(100ms), std::runtime_error);
  echo.close_input();
  EXPECT_EQ(echo.read_line(10s), "done");
  ASSERT_TRUE(echo.wait(10s).has_value());
  // A second wait gives the same status again although the child is already reaped.
  EXPECT_TRUE(echo.wait(0ms)->succeeded());
  EXPECT_THROW(echo.read_line(1s), std::runtime_error);  // the output ended

  program sleeper(shell("exec sleep 60"));
  EXPECT_TRUE(sleeper.running());
  sleeper.signal(SIGINT);
  auto status = sleeper.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGINT);
}

TEST(Program, MissingProgramThrows) {
  program_options options;
  options.argv = {"orx-no-such-program-anywhere"};
  // Braces are needed: program(options) as a statement would declare a variable named options.
  EXPECT_THROW(program{options}, std::runtime_error);
}

}  // namespace
