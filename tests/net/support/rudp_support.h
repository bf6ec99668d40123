// What the reliable-UDP tests share: an endpoint that keeps what the engine
// sends, and the datagrams read back field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vora-rpt/net/vora-rudp.h"
#include "vora-rpt/net/vora-rudp-wire.h"

namespace rudptest {

using vora::iaddr;
using namespace vora::rudp_wire;

struct sent_datagram {
  iaddr to;
  std::string bytes;
};

// Keeps every datagram; guarded by the global lock like the engine.
class capturing_endpoint : public vora::udp_endpoint {
 public:
  bool sendto(const iaddr& to, const std::string& datagram) override {
    sent.push_back({to, datagram});
    return true;
  }
  void close() override { closed = true; }

  std::vector<sent_datagram> sent;
  bool closed = false;
};

// A datagram the engine sent, read back field by field.
struct decoded {
  int32_t flags = -1;
  int64_t id = 0;
  iaddr address;
  data_fields data;
  std::string payload;
};

inline decoded decode(std::string datagram) {
  decoded out;
  const auto head = pop_header(datagram);
  EXPECT_TRUE(head);
  out.flags = head->flags;
  out.id = head->id;
  if (out.flags == flag_syn || out.flags == flags_syn_ack) out.address = pop_address(datagram);
  if (out.flags == flags_data) out.data = pop_data_fields(datagram);
  out.payload = datagram;
  return out;
}

// A data datagram as a peer would send it.
inline std::string data(int64_t id, int64_t seq, std::string payload, const std::vector<range>& acks = {},
                        const std::vector<range>& nacks = {}) {
  append_data_trailer(payload, id, seq, acks, nacks);
  return payload;
}

}  // namespace rudptest
