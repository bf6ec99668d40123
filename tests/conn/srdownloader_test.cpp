#include "vora-rpt/conn/vora-srdownloader.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/conn/support/conn_support.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

namespace {

using conntest::recording_transport;
using conntest::hex_of;
using conntest::relay_vector;
using vora::object;

// Every sink call as one line, in order.
class journal_sink : public vora::SRDownloaderSink {
 public:
  void data(const std::string& name, const std::string& bytes) override { add("data " + name + " " + bytes); }
  void error(const std::string& name, const std::string& text) override { add("error " + name + " " + text); }
  void cancelled(const std::string& name) override { add("cancelled " + name); }
  void done(const std::string& name) override { add("done " + name); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(line);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string pkt(const std::string& name, const std::string& data) {
  return relay_vector({"pkt", name, hex_of(data)});
}

TEST(Downloader, RequestsMatchTheRelayCodec) {
  EXPECT_EQ(vora::SRDownloader::request("a.pkg", "download"), relay_vector({"download.a"}));
  EXPECT_EQ(vora::SRDownloader::request("a.pkg", "cancel"), relay_vector({"cancel.a"}));
}

TEST(Downloader, TheRelaysBlockCarriesItsDataAsAString) {
  for (const std::string& data : {std::string(), std::string("abcd"), std::string(300, '\0')}) {
    std::string block;
    vora::packet_push(block, data, std::string("a.pkg"), std::string("pkt"));
    EXPECT_EQ(pkt("a.pkg", data), block) << data.size() << " bytes";
  }
  std::string block;
  vora::packet_push(block, std::string("abcd"), std::string("a.pkg"), std::string("pkt"));
  EXPECT_EQ(relay_vector({"pkt.a.abcd"}), block);
}

// What a sink saw of each download: the bytes in order, then how it ended.
class collecting_sink : public vora::SRDownloaderSink {
 public:
  struct download {
    std::string bytes;
    std::string end;
  };
  void data(const std::string& name, const std::string& bytes) override {
    std::lock_guard<std::mutex> hold(mutex_);
    downloads_[name].bytes += bytes;
  }
  void error(const std::string& name, const std::string& text) override { end(name, "error " + text); }
  void cancelled(const std::string& name) override { end(name, "cancelled"); }
  void done(const std::string& name) override { end(name, "done"); }
  download of(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    return downloads_[name];
  }

 private:
  void end(const std::string& name, const std::string& how) {
    std::lock_guard<std::mutex> hold(mutex_);
    downloads_[name].end = how;
  }
  std::mutex mutex_;
  std::map<std::string, download> downloads_;
};

TEST(Downloader, FilesFromTheRelayArriveWholeAcrossBlockEdges) {
  static vora::init library;
  orx::test::temp_folder downloads;
  std::mt19937 random(7);
  const std::vector<size_t> sizes = {1, 16384, 16385, 100000};
  std::map<std::string, std::string> contents;
  for (size_t size : sizes) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string name = "f" + std::to_string(size) + ".pkg";
    orx::test::write_binary_file(downloads / name, bytes);
    contents[name] = bytes;
  }
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--downloads", downloads.path().string()});

  object<vora::socket> connection(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay.mux_port()), true));
  connection->connect_with_timeout(10);
  object<vora::rptSRMux> mux(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
  object<vora::rptSocket> tcp(new vora::rptSocket);
  {
    vora::global_guard guard;
    tcp->start(mux, connection);
  }
  mux->start(tcp);
  mux->wait_for_connection(10);
  object<collecting_sink> sink(new collecting_sink);
  object<vora::SRDownloader> downloader = mux->get_downloader(sink);

  for (const auto& [name, bytes] : contents) {
    SCOPED_TRACE(name);
    downloader->download(name, bytes.size());
    ASSERT_TRUE(conntest::wait_until([&] { return !sink->of(name).end.empty(); }));
    const collecting_sink::download got = sink->of(name);
    EXPECT_EQ(got.end, "done");
    EXPECT_EQ(got.bytes.size(), bytes.size());
    EXPECT_TRUE(got.bytes == bytes);
  }
  mux->close();
}

TEST(Downloader, Table) {
  struct download_case {
    const char* what;
    uint64_t size;
    std::vector<std::string> from_relay;
    std::vector<std::string> sink_lines;
    std::vector<std::string> to_relay;  // after the opening cancel and download
  };
  const std::string download = relay_vector({"download.a"});
  const std::string cancel = relay_vector({"cancel.a"});
  const std::string complete = relay_vector({"complete", "a.pkg"});
  const std::vector<download_case> cases = {
      {"exact size", 10, {pkt("a.pkg", "abcd"), pkt("a.pkg", "efghij"), complete},
       {"data a.pkg abcd", "data a.pkg efghij", "done a.pkg"}, {}},
      {"short", 10, {pkt("a.pkg", "abcd"), pkt("a.pkg", "efgh"), complete},
       {"data a.pkg abcd", "data a.pkg efgh", "error a.pkg Incorrect file size"}, {}},
      {"overrun", 10, {pkt("a.pkg", "abcd"), pkt("a.pkg", "efghijk"), pkt("a.pkg", "late")},
       {"data a.pkg abcd", "error a.pkg Incorrect file size"}, {cancel, cancel}},
      {"empty file", 0, {complete}, {"done a.pkg"}, {}},
      {"unknown name", 4, {pkt("b.pkg", "abcd"), relay_vector({"complete", "b.pkg"})}, {},
       {relay_vector({"cancel", "b.pkg"})}},
      {"relay error", 4, {relay_vector({"error", "a.pkg", "File not found"}), complete},
       {"error a.pkg File not found"}, {}},
      {"other word", 4, {relay_vector({"cancel", "a.pkg"})}, {}, {}},
  };
  for (const download_case& c : cases) {
    object<journal_sink> sink(new journal_sink);
    object<recording_transport> transport(new recording_transport);
    object<vora::SRDownloader> downloader(new vora::SRDownloader(sink, transport));
    downloader->download("a.pkg", c.size);
    for (const std::string& packet : c.from_relay) downloader->received(packet);
    EXPECT_EQ(sink->lines(), c.sink_lines) << c.what;
    std::vector<std::string> expected_sends = {cancel, download};
    expected_sends.insert(expected_sends.end(), c.to_relay.begin(), c.to_relay.end());
    EXPECT_EQ(transport->sends(), expected_sends) << c.what;
  }
}

TEST(Downloader, RestartCancelsTheRunningDownload) {
  object<journal_sink> sink(new journal_sink);
  object<recording_transport> transport(new recording_transport);
  object<vora::SRDownloader> downloader(new vora::SRDownloader(sink, transport));
  downloader->download("a.pkg", 4);
  downloader->received(pkt("a.pkg", "ab"));
  downloader->download("a.pkg", 4);
  downloader->received(pkt("a.pkg", "abcd"));
  downloader->received(relay_vector({"complete", "a.pkg"}));
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"data a.pkg ab", "cancelled a.pkg", "data a.pkg abcd", "done a.pkg"}));
  const std::string cancel = relay_vector({"cancel.a"}), download = relay_vector({"download.a"});
  EXPECT_EQ(transport->sends(), (std::vector<std::string>{cancel, download, cancel, download}));
}

TEST(Downloader, BrokenEndsEveryRunningDownloadThroughTheMultiplexer) {
  object<recording_transport> lower(new recording_transport);
  object<vora::rptSRMux> mux(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
  mux->start(lower);
  object<journal_sink> sink(new journal_sink);
  object<vora::SRDownloader> downloader = mux->get_downloader(sink);
  downloader->download("b.pkg", 3);
  downloader->download("a.pkg", 3);
  EXPECT_EQ(lower->sends().back(), vora::rptSRMux::frame(3, relay_vector({"download.a"})));
  mux->received(relay_vector({"mux_reply.ok"}) + vora::rptSRMux::frame(3, pkt("a.pkg", "xy")));
  // A packet that cannot be read closes the multiplexer.
  mux->received(vora::rptSRMux::frame(3, std::string("\x09", 1)));
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"data a.pkg xy", "error a.pkg Connection broken",
                                                     "error b.pkg Connection broken"}));
  EXPECT_EQ(lower->close_count(), 1);
}

}  // namespace
