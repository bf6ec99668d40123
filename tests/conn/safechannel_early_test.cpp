// A fresh channel may deliver before the factory has returned it: the relay
// hands over what the peer sent before we came right behind its reply.
#include <gtest/gtest.h>

#include <string>

#include "tests/conn/support/conn_support.h"
#include "tests/conn/support/recording_safe_sink.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/core/vora-lock.h"

namespace {

using vora::object;
using vora::rptSafeChannel;

class early_delivery_factory : public vora::rptChannelFactory {
 public:
  object<conntest::recording_transport> transport{new conntest::recording_transport};
  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    object<vora::rptChannel> channel(new vora::rptChannel(sink));
    channel->set_transport(transport);
    vora::global_guard guard;
    channel->received(vora::rptChannel::frame(-2, rptSafeChannel::make_init_packet(0)) +
                      vora::rptChannel::frame(-1, "version 2"));
    return channel;
  }
};

TEST(SafeChannel, PacketsOfAChannelStillBeingCreatedAreKept) {
  object<conntest::recording_safe_sink> sink(new conntest::recording_safe_sink);
  object<rptSafeChannel> desk(new rptSafeChannel(-2, sink));
  object<early_delivery_factory> factory(new early_delivery_factory);
  desk->start(factory, false, -1, "version 1");
  // The desk answers the early init and then sends its initial packet.
  ASSERT_TRUE(conntest::wait_until([&] {
    return factory->transport->sent() == vora::rptChannel::frame(-2, rptSafeChannel::make_init_packet(0)) +
                                             vora::rptChannel::frame(-1, "version 1");
  }));
  ASSERT_TRUE(conntest::wait_until([&] { return sink->packet_count() == 1; }));
  EXPECT_EQ(sink->packets().at(-1), std::vector<std::string>{"version 2"});
  desk->stop(0);
  EXPECT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
}

}  // namespace
