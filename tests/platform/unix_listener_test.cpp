/*
 * Runs unix_listener on real socket files in a temporary folder, with the test acting as client in
 * the same process. A test starts a listener with a handler, connects, exchanges single bytes and
 * then destroys the listener, which takes its socket file away. start reports failure by returning
 * nothing and setting an error number. Each folder is declared before its listener, so it outlives
 * it when the test returns.
 */
#include "platform/kernel/unix_socket.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <sys/stat.h>

using orx::platform::connect_unix;
using orx::platform::read_exact;
using orx::platform::unique_fd;
using orx::platform::unix_listener;
using orx::platform::wait_readable;
using orx::platform::write_all;

namespace {

// lstat looks at the path itself and doesn't follow a link. A missing path gives 0, which the
// tests use to see that a socket is gone.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Answers each byte with the next one.
void answer_next_byte(int fd, int stop_fd) {
  char byte = 0;
  // The first failed read or write ends the handler; until then 'a' is answered with 'b'.
  while (read_exact(fd, &byte, 1, 5000, stop_fd)) {
    ++byte;
    if (!write_all(fd, &byte, 1)) return;
  }
}

}  // namespace

TEST(unix_listener, serves_each_connection_from_a_private_socket) {
  orx::test::temp_folder folder;
  std::string path = folder / "served";
  // Under mask 022 a socket would get at most 0755, so the 0600 expected below has to come from
  // the listener. The later umask call both restores the old mask and returns the one in force.
  mode_t mask_before = ::umask(022);
  // Starting at -1 shows that a successful start really writes 0.
  int error = -1;
  auto listener = unix_listener::start(path, answer_next_byte, error);
  ASSERT_TRUE(listener) << error;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(::umask(mask_before), 022) << "the process's umask is left alone";
  EXPECT_TRUE(S_ISSOCK(mode_of(path)));
  EXPECT_EQ(mode_of(path) & 0777, 0600u);

  // The descriptor closes at the end of each pass, so the second byte travels over a new
  // connection to the same listener.
  for (char sent : {'a', 'x'}) {
    unique_fd fd;
    ASSERT_EQ(connect_unix(path, fd), 0);
    EXPECT_TRUE(orx::platform::peer_is_same_user(fd.get()));
    EXPECT_FALSE(orx::platform::peer_is_same_user(fd.get(), ::getpid() + 1)) << "another process is not the peer";
    char got = 0;
    ASSERT_TRUE(write_all(fd.get(), &sent, 1));
    ASSERT_TRUE(read_exact(fd.get(), &got, 1, 5000));
    EXPECT_EQ(got, sent + 1);
  }
  listener.reset();
  EXPECT_EQ(mode_of(path), 0u) << "the socket goes with its listener";
  unique_fd late;
  EXPECT_NE(connect_unix(path, late), 0);
}

TEST(unix_listener, leaves_a_file_in_its_way_and_one_that_replaced_its_socket) {
  orx::test::temp_folder folder;
  std::string path = folder / "taken";
  orx::test::write_binary_file(path, "mine");
  int error = 0;
  EXPECT_FALSE(unix_listener::start(path, answer_next_byte, error));
  EXPECT_EQ(error, EADDRINUSE);
  EXPECT_EQ(orx::test::read_binary_file(path), "mine");

  std::string replaced = folder / "replaced";
  auto listener = unix_listener::start(replaced, answer_next_byte, error);
  ASSERT_TRUE(listener);
  // Removing the name leaves the listener running. The file then written there isn't its socket,
  // so its destruction must not unlink blindly by path.
  ASSERT_EQ(::unlink(replaced.c_str()), 0);
  orx::test::write_binary_file(replaced, "another process's");
  listener.reset();
  EXPECT_EQ(orx::test::read_binary_file(replaced), "another process's");

  // 200 characters don't fit the 108-byte path field of a Linux socket address.
  EXPECT_FALSE(unix_listener::start(std::string(200, 'n'), answer_next_byte, error));
  EXPECT_EQ(error, ENAMETOOLONG);
}

TEST(unix_listener, stops_while_its_handler_waits_for_a_quiet_peer) {
  orx::test::temp_folder folder;
  std::string path = folder / "quiet";
  std::promise<void> entered;
  auto handler = [&entered](int fd, int stop_fd) {
    // Tells the test that the handler is running before the stop begins. A second connection would
    // make set_value throw, so this handler serves one only.
    entered.set_value();
    char byte;
    read_exact(fd, &byte, 1, 60'000, stop_fd);  // the peer never writes
  };
  int error = 0;
  auto listener = unix_listener::start(path, handler, error);
  ASSERT_TRUE(listener);
  unique_fd fd;
  ASSERT_EQ(connect_unix(path, fd), 0);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Destroyed on another thread so that a hang shows as a timeout. The future's destructor still
  // waits for that thread, so a failing run lasts until the handler's own 60 seconds are over.
  auto stopping = std::async(std::launch::async, [&listener] { listener.reset(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the handler's wait did not see the stop";
  // Nothing was ever sent to this end, so becoming readable can only mean that the connection
  // closed.
  EXPECT_TRUE(wait_readable(fd.get(), 10'000)) << "the peer sees its connection end";
}

TEST(unix_listener, may_be_destroyed_from_its_own_handler) {
  orx::test::temp_folder folder;
  std::string path = folder / "self";
  // Captured by reference and assigned after the handler is built. The handler runs only once a
  // client connects, by which time the pointer is set.
  std::unique_ptr<unix_listener> listener;
  std::promise<void> done;
  auto handler = [&](int fd, int) {
    // The destructor can't wait for this handler to return, or it would wait for itself. The
    // connection must also stay usable, as the write below shows.
    listener.reset();
    char byte = 'k';
    write_all(fd, &byte, 1);
    done.set_value();
  };
  int error = 0;
  listener = unix_listener::start(path, handler, error);
  ASSERT_TRUE(listener);
  unique_fd fd;
  ASSERT_EQ(connect_unix(path, fd), 0);
  char got = 0;
  ASSERT_TRUE(read_exact(fd.get(), &got, 1, 10'000));
  EXPECT_EQ(got, 'k');
  // The handler uses locals of this test, so the test must not return before its last step.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(mode_of(path), 0u);
}
