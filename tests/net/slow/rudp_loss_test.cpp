// 10 MiB each way through the test relay, the reliable-UDP side behind a
// lossy forwarder (seeded loss, duplicates, reordering) and the other side on
// plain TCP, byte-exact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/net/support/net_support.h"
#include "tests/net/support/rudp_relay.h"
#include "tests/net/support/rudp_session.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-rudp-transport.h"

namespace {

using namespace rudptest;
using vora::object;

constexpr uint32_t loopback = 0x7F000001;
constexpr size_t total = 10u << 20;

// Each value is a fraction of one: 0.05 is five percent.
struct link_faults {
  double loss;
  double duplicate;
  double reorder;
};

class RudpThroughLoss : public ::testing::TestWithParam<link_faults> {};

TEST_P(RudpThroughLoss, TenMebibytesEachWayArriveByteExact) {
  nettest::start_library();
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--udp-port", "0", "--keepalive", "10"});
  const link_faults faults = GetParam();
  // The forwarder stands before the relay's UDP port, so only the reliable-UDP side meets the
  // faults. The fixed seed 7 is the same for every parameter set.
  lossy_forwarder lossy(relay.udp_port(), faults.loss, faults.duplicate, faults.reorder, 7);

  object<session_side> udp_side(new session_side);
  object<session_side> tcp_side(new session_side);
  object<vora::rptRUDP> udp = vora::rptRUDP::make(udp_side);
  // A SYN may be lost too: the attempt sends another every second.
  udp->connect(20, loopback, lossy.port());
  object<vora::rptSocket> tcp = tcp_transport(relay.mux_port(), tcp_side);
  // Both sides open a session of the same name, which is how the relay pairs them. Stopping here
  // on failure avoids the long waits below.
  ASSERT_TRUE(open_session(*udp.get(), *udp_side.get(), "lossy"));
  ASSERT_TRUE(open_session(*tcp.get(), *tcp_side.get(), "lossy"));

  // Different seeds make the two directions differ, so bytes delivered to the wrong side can't
  // pass the comparison.
  const std::string up = pattern(total, 11);
  const std::string down = pattern(total, 12);
  const auto start = std::chrono::steady_clock::now();
  // Both sends come before the first wait, so data and acknowledgements compete on the lossy link
  // in both directions.
  send_session(*udp.get(), up);
  send_session(*tcp.get(), down);
  const std::chrono::minutes limit(5);  // sanitizer builds on a busy machine
  // The limit holds for each wait alone. Reaching the size is enough to go on, and the comparison
  // below also catches surplus bytes.
  EXPECT_TRUE(nettest::wait_until([&] { return tcp_side->session_size() >= up.size(); }, limit))
      << tcp_side->session_size() << " of " << up.size() << " bytes up";
  EXPECT_TRUE(nettest::wait_until([&] { return udp_side->session_size() >= down.size(); }, limit))
      << udp_side->session_size() << " of " << down.size() << " bytes down";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));
  // Comparing inside EXPECT_TRUE keeps 10 MiB of data out of the failure message.
  EXPECT_TRUE(tcp_side->session_bytes() == up);
  EXPECT_TRUE(udp_side->session_bytes() == down);
  EXPECT_EQ(udp_side->broken_count(), 0);
  udp->close();
  tcp->close();
}

INSTANTIATE_TEST_SUITE_P(Faults, RudpThroughLoss,
                         ::testing::Values(link_faults{0.01, 0.01, 0.02}, link_faults{0.05, 0.02, 0.05},
                                           link_faults{0.10, 0.02, 0.05}),
                         [](const ::testing::TestParamInfo<link_faults>& info) {
                           // The cast cuts off the fraction, so a half is added first in case the
                           // product falls just short of a whole number: 0.05 gives 5.5 and then
                           // Loss5Percent.
                           return "Loss" + std::to_string(static_cast<int>(info.param.loss * 100 + 0.5)) + "Percent";
                         });

}  // namespace
