// The socket poller: one thread that waits for the registered sockets (at
// most 1024) and calls each ready socket's owner under the global lock.
// Each socket is handed to the kernel's readiness list (epoll) once, when
// its state first asks for something, and changed there only when its
// interest changes, so an idle poller sleeps without a time-out and a wake
// costs what is ready, not what is registered. A new backlog's write
// interest reaches a wait in progress at once.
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
    bool operator==(const interest&) const = default;
  };
  static interest interest_mask(int32_t state);

 protected:
  void run() override;

 private:
  class readiness;

  // Under the global lock: hands a descriptor's new interest to the kernel.
  void watch(SOCKET descriptor, interest before, interest after);
  // Under the global lock: what the last wait reported, plus the
  // descriptors the kernel would not watch, into the ready set.
  void collect_ready(int reported);

  std::map<SOCKET, sink_entry> registry_;
  std::set<SOCKET> ready_;
  // Registered descriptors whose interest the kernel refused to watch (not
  // a descriptor, or one epoll cannot wait on): select reports such a
  // descriptor ready at once, so they are dispatched on every cycle.
  std::set<SOCKET> unwatched_;
  bool running_ = true;
  std::unique_ptr<readiness> readiness_;
};

// The process's poller, created by init_rpt_module and kept until the end.
extern rptModule* rpt_module;

void init_rpt_module();
