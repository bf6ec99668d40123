#include <gtest/gtest.h>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-pac.h"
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

TEST(LibraryStart, TheDetectionThreadSetsBothCells) {
  nettest::start_library();
  bool set = nettest::wait_until([] {
    vora::global_guard hold;
    return vora::pac_thread_proxy && vora::pac_thread_url;
  });
  ASSERT_TRUE(set);
  // The thread's findings are what its body gives in this environment.
  vora::pac_detection direct = vora::detect_pac_settings();
  vora::global_guard hold;
  EXPECT_EQ(*vora::pac_thread_proxy, direct.proxy);
  EXPECT_EQ(*vora::pac_thread_url, direct.url);
}

}  // namespace
