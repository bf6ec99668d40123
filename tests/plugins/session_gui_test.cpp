// GUI command words whose effect lies beyond the main window's own state:
// the send order of a live session channel, the writable calls it passes on,
// and window regions cut from a skin texture, checked through the layer.
#include "client/app/dialog_streams.h"
#include "client/gui/skin-store.h"
#include "tests/conn/support/safe_channel_pair.h"
#include "tests/gui/support/skin_fixtures.h"
#include "tests/plugins/support/main_dialog_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace orx::test {
namespace {

using vora::object;

// The client's end of the session: what arrives, across channels, in order.
class ordered_sink : public vora::rptSafeChannelSink {
 public:
  void raw_received(const std::string&) override {}
  void received(int32_t channel, const std::string& data) override {
    std::lock_guard hold(mutex_);
    packets_.emplace_back(channel, data);
  }
  void status(const std::string&) override {}
  void writable() override {}

  // The channels of the packets that arrived on the given ones.
  std::vector<int32_t> channels_among(const std::vector<int32_t>& wanted) const {
    std::lock_guard hold(mutex_);
    std::vector<int32_t> channels;
    for (const auto& [channel, data] : packets_)
      if (std::find(wanted.begin(), wanted.end(), channel) != wanted.end()) channels.push_back(channel);
    return channels;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> packets_;
};

// The main dialog's session channel as the program makes it (its sink is
// the dialog's), paired over memory pipes with a client.
class SessionGui : public main_dialog_fixture {
 protected:
  void SetUp() override {
    main_dialog_fixture::SetUp();
    desk = object<vora::rptSafeChannel>(
        new vora::rptSafeChannel(-2, object<vora::rptSafeChannelSink>(new DialogChannelSink(dialog.get()))));
    client = object<vora::rptSafeChannel>(new vora::rptSafeChannel(-2, client_sink));
    {
      vora::global_guard hold;
      dialog->session_channel = desk;
    }
    desk->start(object<vora::rptChannelFactory>(new conntest::desk_factory(pair)), false, -1, "version 3.0.4");
    client->start(object<vora::rptChannelFactory>(new conntest::client_factory(pair, *desk.get())), true, -1,
                  "version 3.0.4");
    ASSERT_TRUE(conntest::wait_until([&] {
      return desk->state() == vora::rptSafeChannel::attached && client->state() == vora::rptSafeChannel::attached;
    }));
  }
  void TearDown() override {
    {
      vora::global_guard hold;
      dialog->session_channel.reset();
    }
    desk->stop(0);
    client->stop(0);
    EXPECT_TRUE(conntest::wait_until([&] {
      return desk->state() == vora::rptSafeChannel::stopped && client->state() == vora::rptSafeChannel::stopped;
    }));
    pair.clear();
    main_dialog_fixture::TearDown();
  }
  void route(const std::string& name, int32_t id) {
    from_plugin(name, "set-channel", arguments_of(true, id));
    ASSERT_EQ(dialog->plugins->router().channel_of(name.c_str()), id);
  }
  // Three packets on each channel, queued while the worker cannot pick any,
  // so that it chooses among all six as one batch.
  void queue_three_each(const std::vector<int32_t>& channels) {
    vora::global_guard hold;
    for (int i = 0; i < 3; ++i)
      for (int32_t channel : channels) desk->send(channel, "packet " + std::to_string(i));
  }
  std::vector<int32_t> arrived_on(const std::vector<int32_t>& channels, size_t count) {
    conntest::wait_until([&] { return client_sink->channels_among(channels).size() >= count; });
    return client_sink->channels_among(channels);
  }

  conntest::pairing pair;
  object<ordered_sink> client_sink{new ordered_sink};
  object<vora::rptSafeChannel> desk, client;
};

TEST_F(SessionGui, SetPriorityServesTheCallersChannelFirst) {
  route("threaded", 150);
  route("good", 151);
  // Unprioritised channels take turns from the lowest number up.
  queue_three_each({151, 150});
  EXPECT_EQ(arrived_on({150, 151}, 6), (std::vector<int32_t>{150, 150, 150, 151, 151, 151}));

  // A caller without a channel, or a word without its argument, changes nothing.
  run("nobody", "set-priority", arguments_of(int32_t{0}));
  run("good", "set-priority", arguments_of());
  queue_three_each({151, 150});
  EXPECT_EQ(arrived_on({150, 151}, 12),
            (std::vector<int32_t>{150, 150, 150, 151, 151, 151, 150, 150, 150, 151, 151, 151}));

  EXPECT_EQ(run("good", "set-priority", arguments_of(int32_t{5})), 0);
  queue_three_each({151, 150});
  const std::vector<int32_t> last = [&] {
    std::vector<int32_t> all = arrived_on({150, 151}, 18);
    return std::vector<int32_t>(all.begin() + 12, all.end());
  }();
  EXPECT_EQ(last, (std::vector<int32_t>{151, 151, 151, 150, 150, 150}));
}

TEST_F(SessionGui, OnlyPluginsThatSetTheWritableFlagHearWritable) {
  from_plugin("threaded", "beam-proto-flags", arguments_of(int32_t{1}));
  from_plugin("good", "beam-proto-flags", arguments_of(int32_t{2}));
  // What the connection below reports when it can take more.
  desk->writable();
  const std::vector<std::string> heard = lines();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "writable"), 1) << "threaded only";

  from_plugin("threaded", "beam-proto-flags", arguments_of(int32_t{0}));
  std::filesystem::remove(record);
  desk->writable();
  EXPECT_THAT(lines(), ::testing::Not(::testing::Contains("writable")));
}

class RegionWindow : public main_dialog_fixture {
 protected:
  static constexpr uint32_t white = 0xFFFFFF, red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;

  void SetUp() override {
    main_dialog_fixture::SetUp();
    // Two 8 x 8 frames side by side: frame 0 a red square inside white,
    // frame 1 blue with its right half green.
    std::vector<uint32_t> pixels(16 * 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        uint32_t& pixel = pixels[static_cast<size_t>(y) * 16 + x];
        if (x < 8) pixel = (x >= 2 && x < 6 && y >= 2 && y < 6) ? red : white;
        else pixel = x >= 12 ? green : blue;
      }
    skins.write("shapes.bmp", skin_test::bmp_file(16, 8, 24, pixels));
    skins.write("shapes.txt", "texture 7701 shapes.bmp 8,8 8,0\n");
  }
  void TearDown() override {
    {
      skin_store_guard hold;
      process_skin_store().textures.erase("7701");
    }
    main_dialog_fixture::TearDown();
  }
  // Whether the window's region (through the layer) holds the point.
  static bool in_region(HWND window, int x, int y) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const bool has = GetWindowRgn(window, region) != ERROR && PtInRegion(region, x, y);
    DeleteObject(region);
    return has;
  }

  skin_test::skin_folder skins;
};

TEST_F(RegionWindow, TheRegionIsTheFramesPixelsThatDifferFromItsCorner) {
  HWND window = popup_window();
  // The skin file comes the way a plugin brings it.
  run("good", "skin-data", arguments_of(true, skins.path(), std::string("shapes.txt")));
  skin_texture loaded;
  ASSERT_TRUE(get_skin_texture(7701, loaded));

  EXPECT_EQ(run("good", "rgn-window", arguments_of(int32_t{7701}, handle_value(window))), 0);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(window, region), ERROR);
  RECT box{};
  GetRgnBox(region, &box);
  DeleteObject(region);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 6);
  EXPECT_TRUE(in_region(window, 2, 2));
  EXPECT_TRUE(in_region(window, 5, 5));
  EXPECT_FALSE(in_region(window, 0, 0)) << "the corner's colour is cut out";
  EXPECT_FALSE(in_region(window, 6, 3));

  // Frame 1 replaces it: only its green half differs from its blue corner.
  run("good", "rgn-window", arguments_of(int32_t{1}, int32_t{7701}, handle_value(window)));
  EXPECT_TRUE(in_region(window, 4, 0));
  EXPECT_TRUE(in_region(window, 7, 7));
  EXPECT_FALSE(in_region(window, 3, 3));
  EXPECT_FALSE(in_region(window, 2, 2));

  // A texture the store does not have leaves the region alone.
  run("good", "rgn-window", arguments_of(int32_t{7702}, handle_value(window)));
  EXPECT_TRUE(in_region(window, 4, 0));
  DestroyWindow(window);
}

}  // namespace
}  // namespace orx::test
