// One source for the test plugins; each variant is a define (see
// CMakeLists.txt). Every call is written as one line to the file named by
// the host's "--record-file" value ("@NAME@" in it becomes the plugin's name,
// so the plugins of one program can keep files of their own); data is echoed
// back to the peer. The greeter instead says the host's "--greeting" text
// once connected and answers other data with "echo " and the data, but not
// echoes, so two greeters do not answer each other for ever.
#include "client/plugins/orxbeam-plugin.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#ifndef TEST_PLUGIN_NAME
#define TEST_PLUGIN_NAME "good"
#endif
#ifndef TEST_PLUGIN_INIT_RESULT
#define TEST_PLUGIN_INIT_RESULT 1
#endif

namespace {

const host_api_table* host = nullptr;
std::string record_path;
std::mutex record_mutex;

void record(const std::string& line) {
  std::lock_guard hold(record_mutex);
  if (record_path.empty()) return;
  if (FILE* file = std::fopen(record_path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
  }
}

#ifdef TEST_PLUGIN_FURTHER_TABLE
extern const plugin_api_table further_table;
#endif

long thread_number() { return static_cast<long>(syscall(SYS_gettid)); }

// The tag of a host packet: its last element, a string (bytes, then the
// length as an unsigned int: magnitude bytes, least significant first, and
// a count byte).
std::string packet_tag(const char* bytes, int length) {
  if (bytes == nullptr || length < 1) return "?";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  int count = p[length - 1] & 0x7F;
  if (count > 4 || count + 1 > length) return "?";
  uint32_t size = 0;
  for (int i = 0; i < count; ++i) size |= uint32_t{p[length - 1 - count + i]} << (8 * i);
  int end = length - 1 - count;
  if (size > static_cast<uint32_t>(end)) return "?";
  return std::string(bytes + end - size, size);
}

int ORXBEAM_CALL plugin_init(const host_api_table* table) {
  host = table;
  char path[4096] = {};
  if (host->host_get_config("--record-file", path, sizeof path) >= 0) {
    std::lock_guard hold(record_mutex);
    record_path = path;
    const std::string marker = "@NAME@";
    if (size_t at = record_path.find(marker); at != std::string::npos)
      record_path.replace(at, marker.size(), TEST_PLUGIN_NAME);
  }
  record("init");
  return TEST_PLUGIN_INIT_RESULT;
}

void ORXBEAM_CALL plugin_start() {
  record("start");
#ifdef TEST_PLUGIN_THROW_FROM_START
  throw std::runtime_error("start failed");
#endif
#ifdef TEST_PLUGIN_FURTHER_TABLE
  // The packet: module handle (0: the host finds it), table address, word.
  std::string packet;
  auto push_int64 = [&](uint64_t value) {
    int count = 0;
    while (value) {
      packet += static_cast<char>(value & 0xFF);
      value >>= 8;
      ++count;
    }
    packet += static_cast<char>(count);
  };
  push_int64(0);
  push_int64(reinterpret_cast<uintptr_t>(&further_table));
  packet += "load-plugin";
  packet += static_cast<char>(11);
  packet += static_cast<char>(1);
  host->host_gui_command(TEST_PLUGIN_NAME, packet.data(), static_cast<int>(packet.size()));
#endif
}

void ORXBEAM_CALL plugin_shutdown() { record("shutdown"); }
int ORXBEAM_CALL plugin_accepts(int peer_version) {
  record("accepts " + std::to_string(peer_version));
#ifdef TEST_PLUGIN_REFUSE_PEERS
  return peer_version == -1 ? 1 : 0;
#else
  return 1;
#endif
}
void ORXBEAM_CALL plugin_connect(int state) {
  record("connect " + std::to_string(state));
#ifdef TEST_PLUGIN_GREETS
  char greeting[1024] = {};
  if (state != 1 || host->host_get_config("--greeting", greeting, sizeof greeting) < 1) return;
  host->host_send_data(TEST_PLUGIN_NAME, greeting, static_cast<int>(std::strlen(greeting)));
#endif
}
void ORXBEAM_CALL plugin_stop() { record("stop"); }
void ORXBEAM_CALL plugin_data(const char* bytes, int length) {
  std::string data(bytes, static_cast<size_t>(length));
  record("data " + data + " thread " + std::to_string(thread_number()));
  if (data == "throw") throw std::runtime_error("data failed");
#ifdef TEST_PLUGIN_GREETS
  if (data.rfind("echo ", 0) == 0) return;
  data = "echo " + data;
  host->host_send_data(TEST_PLUGIN_NAME, data.data(), static_cast<int>(data.size()));
#else
  host->host_send_data(TEST_PLUGIN_NAME, bytes, length);
#endif
}
int ORXBEAM_CALL plugin_packet(const char* bytes, int length) {
  const std::string tag = packet_tag(bytes, length);
  if (tag != "bottom-dock") {
    record("packet " + tag);
    return 7;
  }
  // The dock's place, for the host's layout tests: the packet in hex.
  std::string hex;
  for (int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
    hex += pair;
  }
  record("packet bottom-dock " + hex);
  return 7;
}
[[maybe_unused]] void ORXBEAM_CALL plugin_writable() { record("writable"); }

#ifdef TEST_PLUGIN_FURTHER_TABLE
void ORXBEAM_CALL further_stop() { record("further stop"); }

// A second table of the same library, registered from start.
const plugin_api_table further_table = {plugin_init,    plugin_start,   plugin_shutdown, TEST_PLUGIN_NAME "-extra",
                                        1,              plugin_accepts, plugin_connect,  further_stop,
                                        plugin_data,    plugin_packet,  plugin_writable};
#endif

}  // namespace

#ifdef TEST_PLUGIN_NO_EXPORT
// The same table under no exported name.
#define TEST_PLUGIN_TABLE namespace { [[maybe_unused]] const plugin_api_table unexported_table
#define TEST_PLUGIN_TABLE_END }
#else
#define TEST_PLUGIN_TABLE ORXBEAM_PLUGIN_TABLE
#define TEST_PLUGIN_TABLE_END
#endif

TEST_PLUGIN_TABLE = {plugin_init,    plugin_start,   plugin_shutdown, TEST_PLUGIN_NAME, 3,
                     plugin_accepts, plugin_connect, plugin_stop,     plugin_data,      plugin_packet,
#ifdef TEST_PLUGIN_NULL_SLOT
                     nullptr
#else
                     plugin_writable
#endif
};
TEST_PLUGIN_TABLE_END
