/*
 * Tests named events that processes share through Unix sockets in a per-user runtime folder. An
 * event's name is mapped to a socket path, the creating process serves that socket, and another
 * process sets the event by sending a request to it. The first tests cover the choice and
 * permissions of the folder, the later ones the event's life, its peers and its access checks.
 * Nearly all of them start with a private runtime folder, which must exist before any path is
 * computed because the environment variable decides where sockets go. Child processes inherit that
 * variable and so meet the parent at the same socket.
 */
#include <gtest/gtest.h>

#include "platform/kernel/named_event.h"
#include "platform/kernel/runtime_dir.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace named_event = orx::platform::named_event;

namespace {

// A private runtime folder for one test, in place of the user's own.
class private_runtime_folder {
 public:
  private_runtime_folder() {
    // This has to be a writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/orx-named-event-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv runs, because the pointer from getenv may not survive a change to the
    // same variable.
    if (old != nullptr) saved_ = old;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  ~private_runtime_folder() {
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    // Gives the owner full access again, so that changed permissions do not stop the removal.
    // Errors are dropped, as the folder may not have been created and a destructor should not
    // throw.
    std::filesystem::permissions(orx_folder(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string orx_folder() const { return folder_ + "/orx"; }
  const std::string& root() const { return folder_; }

 private:
  std::string folder_;
  // Empty means the variable was unset, which is restored differently from a variable set to an
  // empty string.
  std::optional<std::string> saved_;
};

std::string unique_name(const char* what) {
  // The process id keeps runs that happen at the same time from sharing an event name.
  return std::string("Global\\orx_test_") + what + "_" + std::to_string(GetCurrentProcessId());
}

std::string path_of(const std::string& name) {
  DWORD error = 0;
  auto path = named_event::socket_path(name, error);
  // A failure becomes an empty string and the error code is lost, so tests that check the code
  // call socket_path themselves.
  return path ? *path : std::string();
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  // lstat looks at the entry itself and does not follow a symbolic link. A missing entry gives
  // mode 0, which no expected mode matches.
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode;
}

// Runs a program with arguments and extra environment entries; its exit code.
int run_program(const std::vector<std::string>& arguments,
                const std::vector<std::string>& extra_environment = {}) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The extra entries come first, so a lookup that stops at the first match finds them before an
  // inherited entry of the same name.
  std::vector<std::string> environment(extra_environment);
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  // Pointers are taken once the vector is complete, since growing it could move the strings and
  // leave them dangling.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // A child ended by a signal has no exit code and gives -1, the same as a failed start or wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Speaks the socket protocol from Python: sends one request byte and prints
// nothing; exit 0 when the answer came.
const char* kPythonRequest = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode())
sys.exit(0 if s.recv(1) == b'K' else 3)
)";

}  // namespace

TEST(RuntimeFolder, IsPrivateAndUnderTheUsersRuntimeDirectory) {
  private_runtime_folder runtime;
  auto folder = orx::platform::user_runtime_directory();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, runtime.orx_folder());
  // mkdtemp made just the parent folder, so the call above must have created this one, with access
  // for its owner alone.
  EXPECT_EQ(mode_of(*folder) & 0777, 0700u);
}

TEST(RuntimeFolder, AnOpenRuntimeDirectoryIsNotUsed) {
  private_runtime_folder runtime;
  // Mode 0755 lets group and others read and enter the directory, which rules it out and makes the
  // lookup fall back to a folder under /tmp named after the user id.
  chmod(runtime.root().c_str(), 0755);
  auto folder = orx::platform::user_runtime_directory();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "/tmp/orx-" + std::to_string(geteuid()));
  EXPECT_EQ(mode_of(*folder) & 0777, 0700u);
}

TEST(RuntimeFolder, AFolderOthersMayEnterIsRefused) {
  private_runtime_folder runtime;
  ASSERT_TRUE(orx::platform::user_runtime_directory());
  // The first call created the folder as 0700. Loosening it afterwards must make the next call
  // fail instead of using it or quietly tightening it.
  chmod(runtime.orx_folder().c_str(), 0755);
  EXPECT_FALSE(orx::platform::user_runtime_directory());
}

TEST(NamedEvent, SocketNamesDropTheNamespacePrefixAndEscapeOddBytes) {
  private_runtime_folder runtime;
  const std::string base = runtime.orx_folder() + "/event-";
  struct row {
    const char* name;
    const char* file;
  } rows[] = {
      {"Global\\VORAEXIT_42", "VORAEXIT_42"},
      {"Local\\a.b-c", "a.b-c"},
      {"VORAEXIT_42", "VORAEXIT_42"},
      {"x/../y z", "x%2F..%2Fy%20z"},
  };
  // In the last row each slash becomes %2F and the space %20, while dots stay. The name thus
  // remains one file name and cannot climb out of the folder.
  for (const auto& row : rows) EXPECT_EQ(path_of(row.name), base + row.file) << row.name;
  DWORD error = 0;
  // Nothing is left once the prefix is dropped, and an empty event name is invalid.
  EXPECT_FALSE(named_event::socket_path("Global\\", error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_NAME));
  // A Unix socket address holds a path of about a hundred bytes, so 200 characters cannot fit and
  // must be refused rather than cut short.
  EXPECT_FALSE(named_event::socket_path(std::string(200, 'n'), error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(NamedEvent, ServedOnASocketOnlyTheUserCanReach) {
  private_runtime_folder runtime;
  const std::string name = unique_name("modes");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  const std::string path = path_of(name);
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(mode_of(runtime.orx_folder()) & 0777, 0700u);
  CloseHandle(event);
  EXPECT_NE(lstat(path.c_str(), &info), 0) << "closing the last handle removes the socket";
}

TEST(NamedEvent, AnotherProcessSetsItThroughTheSocket) {
  private_runtime_folder runtime;
  const std::string name = unique_name("python");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // The script exits with 0 when the byte S is answered by K, and with 3 on another answer or a
  // closed connection.
  EXPECT_EQ(run_program({"python3", "-c", kPythonRequest, path_of(name), "S"}), 0);
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  // The successful wait above consumed the signal, so a second wait finds the event unset.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "auto reset";
  CloseHandle(event);
}

// Run as a child by the test below: opens the named event and sets it.
TEST(NamedEventChild, DISABLED_OpenAndSet) {
  // The variable is both the argument and the guard: without it the test skips, even when disabled
  // tests are run by hand.
  const char* name = std::getenv("ORX_TEST_EVENT_TO_SET");
  if (name == nullptr) GTEST_SKIP() << "only run as a child process";
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  ASSERT_NE(event, nullptr) << GetLastError();
  EXPECT_TRUE(SetEvent(event)) << GetLastError();
  CloseHandle(event);
}

TEST(NamedEvent, AnotherProcessOfTheLayerOpensAndSetsIt) {
  private_runtime_folder runtime;
  const std::string name = unique_name("layer");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // /proc/self/exe starts this same test program again, filtered down to the one child test. A
  // failed expectation there comes back as a non-zero exit code.
  int code = run_program({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=NamedEventChild.DISABLED_OpenAndSet"},
                         {"ORX_TEST_EVENT_TO_SET=" + name});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(NamedEvent, OpeningAnUnknownNameFails) {
  private_runtime_folder runtime;
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, unique_name("nobody").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedEvent, ASocketLeftBehindIsReplaced) {
  private_runtime_folder runtime;
  const std::string name = unique_name("stale");
  // Computing the path also creates the folder, which the bind below needs.
  const std::string path = path_of(name);
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    chmod(path.c_str(), 0600);
    close(fd);  // the socket file stays, nobody serves it
  }
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // CreateEventA succeeds for an existing event too, but then sets ERROR_ALREADY_EXISTS. Plain
  // success shows that the leftover file was not taken for a live event.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD error = 0;
  EXPECT_TRUE(named_event::send(path, named_event::request::set, error)) << error;
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(NamedEvent, ASocketOthersCouldReachIsNotTrusted) {
  private_runtime_folder runtime;
  const std::string name = unique_name("loose");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  const std::string path = path_of(name);
  // The sender checks the socket's mode before it uses it: with 0666 the request is refused, and
  // the event stays unset although its server is running.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  DWORD error = 0;
  EXPECT_FALSE(named_event::send(path, named_event::request::set, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(NamedEvent, AProcessOfAnotherUserIsNotAnswered) {
  // Changing to another user id needs root, so the test is skipped for ordinary users.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  private_runtime_folder runtime;
  const std::string name = unique_name("other_user");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  const std::string path = path_of(name);
  // Open the way on the file system, so that only the server's own check is left.
  chmod(runtime.root().c_str(), 0777);
  chmod(runtime.orx_folder().c_str(), 0777);
  chmod(path.c_str(), 0777);
  // The request of user "nobody" must go unanswered (exit code 4 below).
  const char* script = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
try:
    s.sendall(b'S')
    answer = s.recv(1)
except (ConnectionResetError, BrokenPipeError):
    answer = b''
sys.exit(4 if answer == b'' else 3)
)";
  // Exit code 4 means the connection closed without an answer. A reply gives 3, and a timeout or
  // failed connect ends Python with 1, so neither passes for a refusal.
  EXPECT_EQ(run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         "/usr/bin/python3", "-c", script, path}),
            4);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}
