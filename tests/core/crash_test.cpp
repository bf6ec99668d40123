/*
 * Crashes child processes on purpose and checks the report each leaves in coredump.txt. The parent
 * makes a temporary folder and passes its path through the environment; EXPECT_EXIT then runs this
 * executable again, and the child moves into that folder, installs the handler and faults. The
 * parent checks the exit status first and then reads the file. The last test needs no child, since
 * it only maps signal information to codes.
 */
#include "vora-rpt/core/vora-crash.h"

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// Exported, not inlined: the report must name them from the dynamic symbol table.
extern "C" __attribute__((noinline)) void orx_crash_test_fault() {
  // An unmapped address in the first page (not null, which the sanitizers
  // would report first).
  static int* volatile target = reinterpret_cast<int*>(0x10);
  *target = 1;
}

// Recurses until the stack runs out (the limit is never reached in practice).
static volatile int recursion_limit = 1 << 30;
// Writing to the volatile frame before the call and reading it afterwards keeps each frame on the
// stack and stops the recursion from becoming a loop. At 512 bytes or more a call, a stack of 8
// MiB is used up within 16384 calls, far below the limit.
extern "C" __attribute__((noinline)) int orx_crash_test_recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth >= recursion_limit) return 0;
  return orx_crash_test_recurse(depth + 1) + frame[(depth + 1) % sizeof frame];
}

namespace {

using orx::test::read_binary_file;
using orx::test::temp_folder;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa", at 0 and 1.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Death tests run their statement in a fresh run of this executable, which
// learns the parent's folder from the environment.
constexpr const char* folder_variable = "ORX_CRASH_TEST_FOLDER";

// Status 99 matches none of the statuses the tests expect, so a child that can't reach its folder
// fails the test instead of writing its report elsewhere.
void enter_report_folder() {
  const char* folder = std::getenv(folder_variable);
  if (!folder || chdir(folder) != 0) std::_Exit(99);
}

// The worker prepares itself, because an alternate signal stack belongs to the thread that sets
// it. The join keeps the child alive until the body has brought the process down; a body that
// returned would leave EXPECT_EXIT without the exit it waits for.
template <class Body>
void crash_in(Body body) {
  enter_report_folder();
  vora::install_crash_handler();
  std::thread worker([&] {
    vora::crash_prepare_thread();
    body();
  });
  worker.join();
}

// A process killed by the signal itself does not pass: the handler has to end it with a normal
// exit of 128 plus the signal number, such as 139 for SIGSEGV (11).
bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs SetUp as well, and must keep the inherited folder rather than make one the
    // parent would never look in.
    if (std::getenv(folder_variable)) return;  // the death test's child run
    folder_ = std::make_unique<temp_folder>();
    setenv(folder_variable, folder_->path().c_str(), 1);
  }
  void TearDown() override {
    if (!folder_) return;
    // Were the variable left set, the next test's SetUp would take the parent for a child and make
    // no folder.
    unsetenv(folder_variable);
    folder_.reset();
  }
  std::string report() const { return read_binary_file(*folder_ / "coredump.txt"); }

  // Null in the child, which ends inside EXPECT_EXIT and so never gets to report().
  std::unique_ptr<temp_folder> folder_;
};

TEST_F(CrashReport, FaultOnAWorkerThreadIsReportedAndEndsTheProcess) {
  EXPECT_EXIT(crash_in([] { orx_crash_test_fault(); }),
              [](int status) { return exited_with(status, 128 + SIGSEGV); }, "");
  std::string report = this->report();
  EXPECT_EQ(occurrences(report, "--start dump--\n"), 1u) << report;
  EXPECT_TRUE(report.ends_with("--end dump--\n")) << report;
  EXPECT_TRUE(report.starts_with("\nFile: /")) << report;
  EXPECT_THAT(report, ::testing::ContainsRegex("\nEXCEPTION code: c0000005 thread [0-9]+, time is "
                                                   "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n"));
  EXPECT_THAT(report, ::testing::ContainsRegex("Number of Processors: [0-9]+ Processor Type: [0-9]+\n"
                                                   "Windows OS: 2 Version 5\\.0001 Build Number [0-9]+ .*\n"
                                                   "Current Memory Load: [0-9]+% Total Physical Memory: [0-9]+ "
                                                   "bytes Available Physical Memory: [0-9]+ bytes\n"
                                                   "Total Virtual Memory: [0-9]+ bytes Available Virtual "
                                                   "Memory: [0-9]+ bytes\n"));
  EXPECT_THAT(report, ::testing::ContainsRegex("\nEXCEPTION Record 1: addr [0-9a-f]+ code c0000005, flags 0, "
                                                   "info [0-9a-f]+\nModule \\([0-9a-f]+:[0-9a-f]+\\) \\(/[^)]+\\)"));
  // A write to address 0x10.
  EXPECT_NE(report.find("\n[00]: 00000001 [01]: 00000010 [02]: 00000000 [03]: 00000000 \n[04]:"),
            std::string::npos)
      << report;
  // Slots count from zero, so [14] is the fifteenth and last, as in the parameter array of a
  // Windows exception record.
  EXPECT_NE(report.find("[14]: 00000000 "), std::string::npos) << report;
  // The first frame is the faulting function, named.
  EXPECT_THAT(report, ::testing::ContainsRegex("\nStack Dump:\n[0-9A-F]{4}:[0-9A-F]{8,} [^ ]+ "
                                                   "orx_crash_test_fault\\(\\) \\+ 0x[0-9a-f]+\n"));
}

// The worker has no stack left for an ordinary handler call, so a complete report shows that the
// handler ran on other memory.
TEST_F(CrashReport, StackOverflowIsReportedFromTheAlternateStack) {
  EXPECT_EXIT(crash_in([] { orx_crash_test_recurse(0); }),
              [](int status) { return exited_with(status, 128 + SIGSEGV); }, "");
  std::string report = this->report();
  EXPECT_NE(report.find("EXCEPTION code: c0000005"), std::string::npos) << report;
  EXPECT_NE(report.find("orx_crash_test_recurse() + 0x"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("--end dump--\n")) << report;
}

TEST_F(CrashReport, AbortInsideTheProcessIsReported) {
  EXPECT_EXIT(crash_in([] { std::abort(); }),
              [](int status) { return exited_with(status, 128 + SIGABRT); }, "");
  std::string report = this->report();
  EXPECT_NE(report.find("EXCEPTION code: 40000015"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("--end dump--\n")) << report;
}

// Calls the writer directly, twice in one child, to show that the second report doesn't replace
// the first. The test body runs again from its start in the child, so info is filled there too.
// The block ends with _Exit(0) because a statement that merely returns counts as a failed death
// test.
TEST_F(CrashReport, ReportsAppendAndAnAddressOutsideEveryModuleHasNoModuleLine) {
  siginfo_t info{};
  info.si_signo = SIGSEGV;
  info.si_code = SEGV_MAPERR;
  info.si_addr = reinterpret_cast<void*>(0x10);
  EXPECT_EXIT(
      {
        enter_report_folder();
        vora::install_crash_handler();
        vora::write_coredump({&info, nullptr}, vora::crash_code_of(info));
        vora::write_coredump({&info, nullptr}, vora::crash_code_of(info));
        std::_Exit(0);
      },
      [](int status) { return exited_with(status, 0); }, "");
  std::string report = this->report();
  EXPECT_EQ(occurrences(report, "--start dump--\n"), 2u) << report;
  EXPECT_EQ(occurrences(report, "--end dump--\n"), 2u) << report;
  EXPECT_EQ(report.find("\nModule ("), std::string::npos) << report;
  EXPECT_EQ(occurrences(report, "[14]: 00000000 "), 2u) << report;
  EXPECT_NE(report.find("addr 10 code c0000005"), std::string::npos) << report;
}

// The signal alone does not decide the result: SIGBUS gives 80000002 for BUS_ADRALN but C0000006
// for BUS_ADRERR. Both SIGSEGV codes, in contrast, share C0000005.
TEST(CrashCode, SignalsMapToTheWindowsCodesOfTheSameFault) {
  struct mapping {
    int signal;
    int code;
    uint32_t expected;
  };
  const mapping cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGSEGV, SEGV_ACCERR, 0xC0000005u}, {SIGBUS, BUS_ADRALN, 0x80000002u},
      {SIGBUS, BUS_ADRERR, 0xC0000006u},   {SIGILL, ILL_ILLOPC, 0xC000001Du},   {SIGILL, ILL_PRVOPC, 0xC0000096u},
      {SIGFPE, FPE_INTDIV, 0xC0000094u},   {SIGFPE, FPE_INTOVF, 0xC0000095u},   {SIGFPE, FPE_FLTDIV, 0xC000008Eu},
      {SIGFPE, FPE_FLTINV, 0xC0000090u},   {SIGABRT, SI_TKILL, 0x40000015u},
  };
  for (const auto& c : cases) {
    siginfo_t info{};
    info.si_signo = c.signal;
    info.si_code = c.code;
    EXPECT_EQ(vora::crash_code_of(info), c.expected) << c.signal << "/" << c.code;
  }
}

}  // namespace
