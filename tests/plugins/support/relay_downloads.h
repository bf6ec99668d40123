// The test relay serving package files on its download sub-channel, and a
// multiplexer connection to it whose downloader reports into a download map.
#pragma once

#include "client/plugins/plugin-downloads.h"
#include "tests/app/support/library_start.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

#include <fstream>
#include <memory>
#include <string>

namespace orx::test {

// The files folder is declared before the relay because its path is on the relay's command line;
// it also outlives the relay on destruction.
class relay_downloads {
 public:
  explicit relay_downloads(std::shared_ptr<plugins::download_map> map)
      : relay(ORX_SOURCE_DIR, {"--downloads", files.path().string(), "--keepalive", "10"}) {
    start_library_once();
    vora::object<vora::socket> connection(
        new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay.mux_port()), true));
    connection->connect_with_timeout(10);
    mux = vora::object<vora::rptSRMux>(new vora::rptSRMux(vora::object<vora::rpcWrapperSink>()));
    vora::object<vora::rptSocket> tcp(new vora::rptSocket);
    {
      // The global lock is held for this start alone and released before the waiting below.
      vora::global_guard guard;
      tcp->start(mux, connection);
    }
    mux->start(tcp);
    // The downloader is requested only once the connection is up. Its sink shares the caller's
    // map, where the test can follow the transfers.
    mux->wait_for_connection(10);
    downloader = mux->get_downloader(vora::object<vora::SRDownloaderSink>(new plugins::download_sink(std::move(map))));
  }
  // Lets go of the downloader before closing the multiplexer it came from.
  ~relay_downloads() {
    downloader = {};
    mux->close();
  }
  relay_downloads(const relay_downloads&) = delete;
  relay_downloads& operator=(const relay_downloads&) = delete;

  // A file the relay serves under the ticket.
  void serve(const std::string& ticket, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is written out when
    // serve returns; a repeated ticket replaces the earlier content.
    std::ofstream(files / ticket, std::ios::binary) << bytes;
  }

  temp_folder files;
  orx_test::relay_process relay;
  vora::object<vora::rptSRMux> mux;
  vora::object<vora::SRDownloader> downloader;
};

}  // namespace orx::test
