// The socket poller: one thread that selects over the registered sockets
// (at most 1024) and calls each ready socket's owner under the global lock.
// A registration or a change that asks for more than the sets being waited
// on wakes the select at once (a datagram to the poller's own UDP socket),
// so a new backlog's write interest is seen without waiting for the 100 ms
// time-out.
#pragma once

#include <winsock.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/vora-socket.h"

class rptModuleSink {
 public:
  // The descriptor is ready for something; the owner finds out what by
  // trying its own socket calls.
  virtual void event(SOCKET descriptor) = 0;
  virtual ~rptModuleSink();
};

class rptModule : public vora::thread {
 public:
  struct sink_entry {
    vora::object<rptModuleSink> sink;
    int32_t state = 0;
  };

  static constexpr size_t max_sockets = 1024;

  // Starts the poller thread.
  rptModule();
  // Stops the loop once nothing is registered and waits for the thread.
  ~rptModule() override;

  // Registration; misuse (full, duplicate, unknown) throws 20005 and leaves
  // the registry unchanged. All take the global lock themselves.
  void add(SOCKET descriptor, const sink_entry& entry);
  void add_sink(SOCKET descriptor, vora::object<rptModuleSink> sink, int32_t state);
  void change(SOCKET descriptor, int32_t state);
  void remove(SOCKET descriptor);
  bool is_registered(SOCKET descriptor);
  // The state of a registered descriptor; false when it is not registered.
  bool state_of(SOCKET descriptor, int32_t& state);
  size_t registered_count();

  // Sends through the socket: everything written gives state 0 and true,
  // bytes left pending give state 3 (wait for writability) and false.
  static bool send_or_wait(vora::object<vora::socket> socket, const std::string& bytes, rptModule* poller);
  static bool sendto_or_wait(vora::object<vora::socket> socket, uint32_t address, uint16_t port,
                             const std::string& bytes, rptModule* poller);

  // Calls the owner of a descriptor that is still registered.
  void dispatch_event(SOCKET descriptor);

  // Read, write and exception interest of a state.
  struct interest {
    bool read, write, except;
    bool any() const { return read || write || except; }
  };
  static interest interest_mask(int32_t state);

 protected:
  void run() override;

 private:
  // One select cycle's sets; false when nothing wants waiting.
  bool fill_sets();
  void collect_ready();
  // Under the global lock: ends the select in progress, once per wait; the
  // poller's own calls need none (it rebuilds its sets before waiting).
  void wake_waiting_select();
  void drain_wake_socket();

  std::map<SOCKET, sink_entry> registry_;
  std::set<SOCKET> ready_;
  bool running_ = true;
  std::unique_ptr<fd_set> read_set_, write_set_, except_set_;
  // A UDP socket connected to itself; INVALID_SOCKET when it could not be
  // made (the poller then falls back to its time-out).
  SOCKET wake_socket_ = INVALID_SOCKET;
  bool selecting_ = false;
  bool wake_sent_ = false;
  DWORD poller_thread_id_ = 0;
};

// The process's poller, created by init_rpt_module and kept until the end.
extern rptModule* rpt_module;

void init_rpt_module();
