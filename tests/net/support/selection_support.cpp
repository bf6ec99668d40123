/*
 * Prepares transport selection tests and runs one attempt from start to finish. The relay object
 * sets the trusted CA for the whole process, stored_attempt() packs a descriptor for the selection
 * to read, and carry_session() takes the transport of the next attempt, joins it to a relay
 * session and reports the outcome as text. Because the trust setting is shared, two relay objects
 * should not be alive together: the first to go would clear it for the other.
 */
#include "tests/net/support/selection_support.h"

#include <cstdlib>
#include <exception>

#include "tests/net/support/tls_support.h"
#include "tests/net/support/tunnel_support.h"
#include "vora-rpt/net/vora-ssl.h"

namespace nettest {

// The first use of test_pki::get() creates the certificates, so this constructor may run openssl
// several times.
all_fronts_relay::all_fronts_relay() : all_fronts_relay(test_pki::get().server_cert, test_pki::get().server_key) {}

all_fronts_relay::all_fronts_relay(const std::string& certificate, const std::string& key)
    : orx_test::relay_process(ORX_SOURCE_DIR, {"--tunnel-port", "0", "--tunnel-tls-port", "0", "--tls-port", "0",
                                               "--udp-port", "0", "--cert", certificate, "--key", key}) {
  vora::set_ssl_trust_file(test_pki::get().ca);
  ::setenv("ORX_INET_CA_FILE", test_pki::get().ca.c_str(), 1);
}

all_fronts_relay::~all_fronts_relay() {
  ::unsetenv("ORX_INET_CA_FILE");
  vora::set_ssl_trust_file("");
}

std::string stored_attempt(const char* method, std::vector<std::string> arguments, std::vector<vora::iaddr> addresses,
                           std::vector<uint16_t> ports) {
  procid descriptor;
  descriptor.method = method;
  descriptor.arguments = std::move(arguments);
  descriptor.addresses = std::move(addresses);
  descriptor.ports = std::move(ports);
  std::string text;
  vora_packet<procid>::push(text, descriptor);
  return text;
}

vora::autotransport_hooks configured_proxies_only() {
  vora::autotransport_hooks hooks;
  hooks.find_proxies = [](vora::iaddr& http, vora::iaddr& https, const std::string& host, const std::string& setting) {
    // Without a setting both addresses stay as the caller passed them, so nothing is detected.
    if (!setting.empty()) vora::http_proxy_detect(http, https, host, setting);
  };
  return hooks;
}

std::string carry_session(vora::AutoTransport& selection, uint16_t relay_mux_port, const std::string& session_id) {
  // Declared outside the try block so that close() below is reached after a failed attempt or a
  // caught exception too.
  relay_session_road road;
  std::string why;
  try {
    vora::object<rptTransport> transport = selection.get_next(road.client_mux, true, 10);
    if (transport.empty()) {
      why = "the attempt failed";
    } else {
      road.pair(transport, relay_mux_port, session_id);
      // A failure without its own reason gets a general one, since an empty result would tell the
      // caller that all worked.
      if (!road.exchange_both_ways(256 * 1024, 16384, 7, why) && why.empty()) why = "the bytes did not arrive";
    }
  } catch (const vora::exception& error) {
    why = error.description();
  } catch (const std::exception& error) {
    why = error.what();
  }
  road.close();
  return why;
}

}  // namespace nettest
