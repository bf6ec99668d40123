#include <gtest/gtest.h>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-rptsocket.h"

namespace {

TEST(LibraryStart, SecondStartFailsAndTheFirstKeepsWorking) {
  nettest::start_library();
  try {
    vora::init again;
    FAIL() << "started twice";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20003);
    EXPECT_EQ(e.where(), "vora::init::init");
    EXPECT_NE(e.message().find("vora-rpt already initialized"), std::string::npos);
  }

  nettest::socket_pair pair = nettest::connected_pair();
  auto* sink = new nettest::recording_sink;
  vora::object<rptTransportSink> sink_handle(sink);
  vora::object<vora::rptSocket> transport(new vora::rptSocket);
  {
    vora::global_guard hold;
    transport->start(sink_handle, pair.server);
  }
  ASSERT_TRUE(pair.client->send(std::string("poller runs")));
  EXPECT_TRUE(nettest::wait_until([&] { return sink->data() == "poller runs"; }));
  transport->close();
}

TEST(LibraryStart, ProxyDetectionCellsAreSet) {
  nettest::start_library();
  vora::global_guard hold;
  ASSERT_TRUE(vora::pac_thread_proxy);
  ASSERT_TRUE(vora::pac_thread_url);
  EXPECT_FALSE(vora::pac_thread_proxy->has_value());
  EXPECT_FALSE(vora::pac_thread_url->has_value());
}

}  // namespace
