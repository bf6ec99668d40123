/*
 * Exercises vora::thread with real threads, then the report for exceptions nobody catches and the
 * watcher for the exit event. The life-cycle tests share a pattern: a body raises flags in a
 * body_state owned by the test and waits at a gate until the test lets it go on, so the order of
 * events is forced and not left to timing. The exception tests run in death-test processes because
 * the report ends the process. The exit test starts this executable again as a child, which
 * signals the parent through a named event.
 */
#include <gtest/gtest.h>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-thread.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;

namespace {

// An upper limit for waits. A flag that is never raised makes wait return false after this time,
// so a fault does not hang the test run.
constexpr auto kPatience = 30s;

// A flag one thread raises and another waits for.
class signal_flag {
 public:
  void raise() {
    // Setting the flag under the mutex keeps a waiter from missing it between its check and its
    // sleep. Notifying under it as well means that a waiter cannot return, and its test destroy
    // the flag, before notify_all is done.
    std::lock_guard guard(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock guard(mutex_);
    // The condition is checked before sleeping, so a flag raised earlier returns at once.
    return changed_.wait_for(guard, kPatience, [&] { return raised_; });
  }
  bool raised() {
    std::lock_guard guard(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// Lives outside the thread object so that a test can still read it after the object is deleted. It
// must outlive both the object and its body.
struct body_state {
  signal_flag started, release, finished, destroyed;
  std::atomic<uint32_t> thread_id{0};
};

class gated_thread : public vora::thread {
 public:
  gated_thread(body_state& state, bool auto_delete, const std::string& name = "", int number = 0)
      : thread(auto_delete, name, number), state_(state) {}
  // Runs before the base destructor and its wait, so this flag alone does not show that the body
  // has ended.
  ~gated_thread() override { state_.destroyed.raise(); }
  void run() override {
    // No member is touched after the wait: the subclass part may be gone by
    // then (the base destructor is what waits for this body).
    body_state& state = state_;
    state.thread_id = vora::current_thread_id();
    state.started.raise();
    state.release.wait();
    state.finished.raise();
  }

 private:
  body_state& state_;
};

template <class Body>
class lambda_thread : public vora::thread {
 public:
  // Self-deleting in each case, so objects of this class must come from new, as in
  // detach_self_deleting.
  explicit lambda_thread(Body body) : thread(true), body_(std::move(body)) {}
  void run() override { body_(); }

 private:
  Body body_;
};

template <class Body>
void detach_self_deleting(Body body) {
  (new lambda_thread<Body>(std::move(body)))->detach();
}

}  // namespace

TEST(Thread, DetachTwiceFailsWithTheCauseAlreadyDetached) {
  body_state state;
  gated_thread worker(state, false);
  worker.detach();
  try {
    worker.detach();
    ADD_FAILURE() << "a second detach succeeded";
  } catch (const vora::exception& failure) {
    // The outer error says what failed and its cause says why; the description lists the cause
    // first.
    EXPECT_EQ(failure.code(), 24709);
    EXPECT_EQ(failure.where(), "vora::thread::detach");
    ASSERT_NE(failure.cause(), nullptr);
    EXPECT_EQ(failure.cause()->code(), 24004);
    EXPECT_EQ(failure.description(),
              "24004:thread has already been detached\n24709:failed to create new thread");
  }
  // The refused second call must leave the first start intact. The gate is opened before
  // synchronize, which waits for the body.
  state.release.raise();
  worker.synchronize();
  EXPECT_TRUE(state.finished.raised());
}

TEST(Thread, AThreadThatCannotStartFailsWithTheSystemError) {
  // New threads get an impossible default stack, so the start fails.
  pthread_attr_t saved, impossible;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_attr_init(&impossible), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&impossible, size_t{1} << 46), 0);
  // This default applies to the whole process, so it is put back before the first assertion after
  // detach; otherwise a failing test would leave later ones unable to start threads.
  ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
  body_state state;
  auto* worker = new gated_thread(state, true);
  // A copy outlives the catch block, so the checks can wait until the default is restored.
  std::optional<vora::exception> failure;
  try {
    worker->detach();
  } catch (const vora::exception& caught) {
    failure = caught;
  }
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&impossible);
  pthread_attr_destroy(&saved);
  ASSERT_TRUE(failure) << "the thread started after all";
  EXPECT_EQ(failure->code(), 24709);
  ASSERT_NE(failure->cause(), nullptr);
  EXPECT_EQ(failure->cause()->code(), 20001);
  EXPECT_EQ(failure->cause()->message(),
            "system error: unknown error (_beginthread, " + std::to_string(EAGAIN) + ")");
  // Not started: the object stays with its creator, even a self-deleting one.
  delete worker;
  EXPECT_TRUE(state.destroyed.raised());
  EXPECT_FALSE(state.started.raised());
}

TEST(Thread, SynchronizeWaitsForTheBody) {
  body_state state;
  gated_thread worker(state, false);
  worker.synchronize();  // not started: nothing to wait for
  worker.detach();
  ASSERT_TRUE(state.started.wait());
  std::thread opener([&] {
    // The delay makes it likely that synchronize is already waiting when the gate opens. An early
    // return would find finished not yet raised.
    std::this_thread::sleep_for(50ms);
    state.release.raise();
  });
  worker.synchronize();
  EXPECT_TRUE(state.finished.raised());
  EXPECT_NE(state.thread_id.load(), vora::current_thread_id());
  // The opener refers to the local state and must end before it goes.
  opener.join();
}

TEST(Thread, DestroyingARunningThreadObjectWaitsForTheBody) {
  body_state state;
  auto* worker = new gated_thread(state, false);
  worker->detach();
  ASSERT_TRUE(state.started.wait());
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    state.release.raise();
  });
  // No call to synchronize comes first: the destructor itself has to wait, and finished is then
  // set without any further wait.
  delete worker;
  EXPECT_TRUE(state.finished.raised());
  opener.join();
}

TEST(Thread, ASelfDeletingThreadIsDeletedAfterItsBody) {
  body_state state;
  (new gated_thread(state, true))->detach();
  ASSERT_TRUE(state.started.wait());
  // The body is still held at the gate, so the object must exist.
  EXPECT_FALSE(state.destroyed.raised());
  state.release.raise();
  // Deletion happens on the other thread and has to be waited for. finished is then read without a
  // wait, because the body must have raised it before the deletion.
  EXPECT_TRUE(state.destroyed.wait());
  EXPECT_TRUE(state.finished.raised());
}

// _endthread leaves the thread without returning from run, so code placed after the call to run
// would be skipped. A waiting synchronize must still return, and a self-deleting object must still
// be deleted.
TEST(Thread, EndThreadInsideTheBodyStillFinishesTheThread) {
  class ending_thread : public vora::thread {
   public:
    ending_thread(body_state& state, bool auto_delete) : thread(auto_delete), state_(state) {}
    ~ending_thread() override { state_.destroyed.raise(); }
    void run() override {
      state_.started.raise();
      _endthread();
    }

   private:
    body_state& state_;
  };
  body_state kept;
  {
    // A local object must not delete itself, hence false. The inner scope ends its life inside the
    // test, so its destructor is also tried on a thread that ended this way.
    ending_thread ending(kept, false);
    ending.detach();
    ending.synchronize();
    EXPECT_TRUE(kept.started.raised());
  }
  body_state self_deleting;
  (new ending_thread(self_deleting, true))->detach();
  EXPECT_TRUE(self_deleting.destroyed.wait());
}

TEST(Thread, NamesAreNameColonNumberAndNamedThreadsLogTheirStart) {
  body_state state;
  EXPECT_EQ(gated_thread(state, false).name(), "");
  // Without a name the number is dropped and does not leave ":4".
  EXPECT_EQ(gated_thread(state, false, "", 4).name(), "");
  EXPECT_EQ(gated_thread(state, false, "poller", 3).name(), "poller:3");

  testing::internal::CaptureStderr();
  {
    gated_thread worker(state, false, "worker", 7);
    worker.detach();
    state.release.raise();
    // The body has ended before the capture stops, so its start line and its thread_id are both
    // there to compare.
    worker.synchronize();
  }
  const std::string output = testing::internal::GetCapturedStderr();
  const std::string expected = "thread: [" + std::to_string(state.thread_id.load()) + "] worker:7";
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

// --- the uncaught-exception report ------------------------------------------

namespace {

// Runs a self-deleting thread whose body throws, from a scratch folder (the
// crash report that abort() may leave is written there), and waits.
template <class Throw>
void die_in_thread(const std::string& folder, Throw thrower) {
  // EXPECT_DEATH accepts any exit code other than 0, so with 99 or 98 it is the missing report
  // text that fails the test.
  if (chdir(folder.c_str()) != 0) std::_Exit(99);
  detach_self_deleting(thrower);
  // Keeps the main thread from ending the process before the other thread has reported.
  std::this_thread::sleep_for(kPatience);
  std::_Exit(98);  // the report did not end the process
}

class UncaughtException : public ::testing::Test {
 protected:
  // The death test's statement runs in a fresh run of this executable, which
  // takes the parent's folder from the environment instead of making one that
  // nobody would remove.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* parents = std::getenv(folder_variable)) {
      folder_ = parents;
      return;
    }
    char pattern[] = "/tmp/orx-thread-death-XXXXXX";
    folder_ = mkdtemp(pattern);
    owner_ = true;
    // Set before the death test starts its process, which inherits the variable and so takes the
    // branch above.
    setenv(folder_variable, folder_.c_str(), 1);
  }
  void TearDown() override {
    if (!owner_) return;
    // Otherwise the next test would take the removed folder for a parent's and not make its own.
    unsetenv(folder_variable);
    std::filesystem::remove_all(folder_);
  }
  static constexpr const char* folder_variable = "ORX_THREAD_DEATH_FOLDER";
  std::string folder_;
  bool owner_ = false;
};

}  // namespace

TEST_F(UncaughtException, LibraryExceptionIsReportedWithItsDescriptionAndAborts) {
  // Two reports are expected: a line with a number in brackets, then a "desc:" entry. The middle
  // part of the pattern accepts whatever lines stand between them.
  EXPECT_DEATH(die_in_thread(folder_, [] { throw vora::exception("test::body", 22015, nullptr); }),
               "\\[[0-9]+\\] Uncaught exception: 22015:broken connection\n"
               "(.|\n)*Uncaught exception: desc: 22015:broken connection");
}

TEST_F(UncaughtException, StandardExceptionIsReportedWithItsText) {
  EXPECT_DEATH(die_in_thread(folder_, [] { throw std::runtime_error("out of cheese"); }),
               "\\[[0-9]+\\] Uncaught exception: out of cheese\n"
               "(.|\n)*Uncaught exception: str: out of cheese");
}

TEST_F(UncaughtException, AnythingElseIsReportedAsUnknown) {
  // An int has no description and no what(), so neither report can carry a text.
  EXPECT_DEATH(die_in_thread(folder_, [] { throw 42; }),
               "\\[[0-9]+\\] Uncaught exception\n(.|\n)*Uncaught exception: unknown");
}

// --- the exit watcher ---------------------------------------------------------

namespace {

// Atomic because the callback may run while the test is polling the count.
std::atomic<int> exit_callbacks{0};
void count_exit_callback() { ++exit_callbacks; }

// Returns the child's exit code, or -1 when it could not be started or did not exit normally.
int run_child(const std::vector<std::string>& environment_entries) {
  std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=ExitWatchChild.DISABLED_SetTheExitEvent"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The given entries go before the inherited ones, since getenv finds the first match.
  std::vector<std::string> environment(environment_entries);
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  // Pointers are taken only once the vector is complete; adding a string later could move the
  // others and leave the pointers dangling.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// Run as a child by the test below: sets the exit event of the given
// process, like another program ending this one. Exit code 2: no such event.
TEST(ExitWatchChild, DISABLED_SetTheExitEvent) {
  const char* pid = std::getenv("ORX_TEST_EXIT_PID");
  if (pid == nullptr) GTEST_SKIP() << "only run as a child process";
  // Only the first child waits for the event, up to 300 times 100 ms or 30 seconds. The second
  // must find it missing at once.
  const bool retry = std::getenv("ORX_TEST_EXIT_RETRY") != nullptr;
  const std::string name = std::string("Global\\VORAEXIT_") + pid;
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  // The watcher creates its event on its own thread: give it time.
  for (int i = 0; retry && event == nullptr && i < 300; ++i) {
    std::this_thread::sleep_for(100ms);
    event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  }
  // The code 2 differs from the 1 that a failed check in this test gives, so the parent can tell
  // the two apart.
  if (event == nullptr) std::_Exit(2);
  EXPECT_TRUE(SetEvent(event));
  CloseHandle(event);
}

TEST(ExitWatch, AnotherProcessSetsTheEventAndTheCallbackRunsOnce) {
  // Counts are compared with this start value, because the counter is shared by the whole process
  // and grows with each repeated run.
  const int before = exit_callbacks.load();
  vora::start_exit_watch(count_exit_callback);
  const std::string pid = "ORX_TEST_EXIT_PID=" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(run_child({pid, "ORX_TEST_EXIT_RETRY=1"}), 0);
  // The child's exit shows only that the event was set; the callback may come later, so the count
  // is polled for up to 30 seconds.
  for (int i = 0; i < 300 && exit_callbacks.load() == before; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(exit_callbacks.load(), before + 1);
  // The watcher has ended and closed its event: a second signal finds nothing.
  EXPECT_EQ(run_child({pid}), 2);
  EXPECT_EQ(exit_callbacks.load(), before + 1);
}
