/*
 * Builds a ranked list of ways to reach a relay and tries them until one gives a working
 * transport. The constructor picks the hosts, resolves them, looks up their proxies and turns each
 * port into attempts, each described by a procid; an attempt stored from an earlier success goes
 * to the front. get_next walks the list with cursor_, so a further call goes on after the last
 * attempt tried, and connect turns a descriptor into a transport. The caller's last-success string
 * is read on construction, cleared by get_next and filled again on success, so it must outlive
 * this object.
 */
#include "vora-rpt/conn/vora-autotransport.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/net/vora-httpt.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-rudp-transport.h"
#include "vora-rpt/net/vora-socket.h"
#include "vora-rpt/net/vora-ssl.h"
#include "vora-rpt/net/vora-wininet.h"

namespace vora {
namespace {

const log_channel auto_transport_log("AutoTransport", true);

// Counts the main host too, so at most two additional ones are used.
constexpr int max_hosts = 3;
constexpr int first_host_priority = 1000;
// Higher than any built attempt can get, since those start at 1000 and count down.
constexpr int last_success_priority = 9999;

bool has(const std::map<std::string, std::string>& options, const char* key) { return options.count(key) != 0; }

std::string option(const std::map<std::string, std::string>& options, const char* key) {
  return kstd::lookup_or_empty_cstr(options, key);
}

// The byte form of a descriptor, used to store a successful attempt and to recognise it among the
// built ones later.
std::string packed(const procid& descriptor) {
  std::string text;
  vora_packet<procid>::push(text, descriptor);
  return text;
}

procid make_descriptor(const char* method, std::vector<std::string> arguments, std::vector<iaddr> addresses,
                       std::vector<uint16_t> ports) {
  procid descriptor;
  descriptor.method = method;
  descriptor.arguments = std::move(arguments);
  descriptor.addresses = std::move(addresses);
  descriptor.ports = std::move(ports);
  return descriptor;
}

// The further relay hosts, in random order; pieces that are no host name
// never reach a request line.
std::vector<std::string> additional_hosts(const std::string& additional) {
  std::vector<std::string> pieces;
  kstd::split(additional, "\n\r;, ", pieces);
  // Shuffles from the end: the piece at i - 1 swaps with one at 0 to i - 1. As the constructor
  // stops at max_hosts, the order also decides which hosts are used at all.
  for (size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[static_cast<size_t>(crt_rand()) % i]);
  std::vector<std::string> hosts;
  for (const std::string& piece : pieces) {
    if (is_host_name(piece))
      hosts.push_back(piece);
    else
      auto_transport_log.log("ignoring additional host [%1%]: not a host name", piece);
  }
  return hosts;
}

// What a kind needs of its descriptor, so that a stored descriptor of the
// wrong shape never reaches an attempt.
struct kind_shape {
  const char* method;
  size_t arguments, addresses, ports;
};

// These counts must agree with what add_host_attempts puts into a descriptor and what connect
// reads by index. The wininet kinds, for example, hold host, original host and window as
// arguments, and server port and relay port as ports.
constexpr kind_shape kind_shapes[] = {
    {"rudp", 0, 1, 0},          {"https-direct", 0, 1, 0}, {"direct", 0, 1, 0},
    {"wininet-https", 3, 0, 2}, {"wininet-http", 3, 0, 2}, {"httpt-https", 2, 1, 1},
    {"https", 1, 1, 0},         {"httpt-proxy", 2, 1, 1},  {"httpt-direct", 1, 1, 1},
};

// The "original" option may be missing, so an empty text is accepted.
bool is_optional_host(const std::string& text) { return text.empty() || is_host_name(text); }

// Empty passes as well, since the window option may be missing.
bool is_decimal(const std::string& text) {
  return text.empty() || text.find_first_not_of("0123456789") == std::string::npos;
}

// A descriptor read from storage is used only when it has the shape of its
// kind and every host text in it is a host name. Unknown kinds pass: their
// attempt is skipped.
bool is_sound_stored(const procid& d) {
  const kind_shape* shape = nullptr;
  for (const kind_shape& s : kind_shapes)
    if (d.method == s.method) shape = &s;
  if (!shape) return true;
  // The counts come first because the checks below index the arguments directly.
  if (d.arguments.size() != shape->arguments || d.addresses.size() != shape->addresses ||
      d.ports.size() != shape->ports)
    return false;
  const std::string& m = d.method;
  if (m == "wininet-https" || m == "wininet-http")
    return is_host_name(d.arguments[0]) && is_optional_host(d.arguments[1]) && is_decimal(d.arguments[2]);
  if (m == "httpt-https" || m == "httpt-proxy") return is_host_and_port(d.arguments[0]) && is_optional_host(d.arguments[1]);
  if (m == "https") return is_host_and_port(d.arguments[0]);
  if (m == "httpt-direct") return is_optional_host(d.arguments[0]);
  return true;
}

// Keeps a 64-bit time-out within int: -1 becomes 0, and 5000000000 becomes 2147483647 where a
// plain cast would give some other number.
int clamp_seconds(int64_t seconds) { return static_cast<int>(std::clamp<int64_t>(seconds, 0, INT_MAX)); }

HWND window_of(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(kstd::lexical_cast<uint64_t>(text)));
}

// Closes a transport that did not come up, under the global lock, and lets
// nothing of it escape.
void close_quietly(rptTransport& transport) {
  try {
    global_guard hold;
    transport.close();
  } catch (...) {
  }
}

// Plain TCP when tls_host is null, otherwise TLS under that host name. The connect and the
// handshake each get the full time-out, so a limit of 10 seconds can take about 20.
object<rptTransport> connect_socket(const iaddr& to, const std::string* tls_host, object<rptTransportSink> sink,
                                    int64_t timeout_s) {
  object<socket> s(new socket(socket::tcp, to, true));
  try {
    s->connect_with_timeout(clamp_seconds(timeout_s));
    if (tls_host) ssl_connect(clamp_seconds(timeout_s), s, *tls_host);
    object<rptSocket> transport(new rptSocket);
    // Taken only once the slow network steps are over, so other threads are not held up by them.
    global_guard hold;
    transport->start(sink, s);
    return transport;
  } catch (...) {
    global_guard hold;
    s->close();
    throw;
  }
}

// Runs the connect of a transport made for this attempt; on failure the
// transport is closed before the exception goes on.
template <class T, class Connect>
object<rptTransport> connected(object<T> transport, Connect&& connect) {
  try {
    connect(*transport.get());
  } catch (...) {
    close_quietly(*transport.get());
    throw;
  }
  return transport;
}

}  // namespace

AutoTransport::AutoTransport(const std::map<std::string, std::string>& options, std::string* last_success,
                             const autotransport_hooks& hooks)
    : last_success_(last_success) {
  test_ = has(options, "test");
  const std::string destination = option(options, "connect");
  const std::string original = option(options, "original");
  const std::string additional = option(options, "additional");
  auto_transport_log.log("destination: [%1%]", destination);
  if (original != destination) auto_transport_log.log("original destination: [%1%]", original);
  if (!additional.empty()) auto_transport_log.log("additional: [%1%]", additional);

  std::string first_host;
  std::vector<uint16_t> ports;
  // Only the host is used here; add_host_attempts parses the same text again for the ports.
  get_procid(destination, first_host, ports);
  std::vector<std::string> hosts{first_host};
  for (const std::string& host : additional_hosts(additional)) {
    if (hosts.size() >= max_hosts) break;
    hosts.push_back(host);
  }
  for (std::string& host : hosts) apply_dns_load_balancer(host, original, host);
  auto_transport_log.log("connection list: [%1%]", kstd::join(hosts, ","));

  int priority = first_host_priority;
  // Each host starts one lower than the one before, and its attempts count down from there. With
  // three attempts each, host A gets 1000, 999, 998 and host B 999, 998, 997, so the sorted order
  // is A, A, B, A, B, B. An unreachable first host therefore does not use up all its attempts
  // before the second gets a turn.
  for (const std::string& host : hosts) add_host_attempts(options, host, priority--, hooks);

  put_last_success_first();
  // Must be stable: hosts share priorities, and on a tie the earlier host goes first.
  std::stable_sort(attempts_.begin(), attempts_.end(), [](const attempt& a, const attempt& b) {
    return a.descriptor.priority > b.descriptor.priority;
  });
  auto_transport_log.log("initialized");
}

// Adds one host's attempts, best first. With relay port 4000, "http" and "https" set, no proxies,
// no tunnel port and a first priority of 1000, the list is direct (1000), wininet-https (999),
// wininet-http (998) and httpt-direct through port 80 (997).
void AutoTransport::add_host_attempts(const std::map<std::string, std::string>& options, const std::string& host,
                                      int first_priority, const autotransport_hooks& hooks) {
  auto_transport_log.log("resolving [%1%]", host);
  bool resolved = false;
  uint32_t address = 0;
  // A failed lookup is not fatal: the wininet and proxy attempts need only the name, and just
  // those that connect to the address itself are left out.
  try {
    address = get_iaddr(host, hooks.resolve);
    resolved = true;
    auto_transport_log.log("[%1%] resolved to [%2%]", host, ipv4_to_string(address));
  } catch (...) {
    auto_transport_log.log("cannot resolve [%1%]", host);
  }
  const uint16_t tunnel_port = read_port(option(options, "httpt_port"));
  const uint16_t udp_port = read_port(option(options, "udp_port"));
  // A proxy whose address is 0 is taken below as no proxy.
  iaddr http_proxy, https_proxy;
  hooks.find_proxies(http_proxy, https_proxy, host, option(options, "http_proxy"));

  std::string destination_host;
  std::vector<uint16_t> ports;
  get_procid(option(options, "connect"), destination_host, ports);

  const std::string original = option(options, "original");
  const std::string window = option(options, "hwnd");
  const bool direct = !has(options, "nodirect");
  const bool https = has(options, "https");
  const bool http = has(options, "http");
  // https-direct goes to port 443 whatever the relay port is, so one per host is enough even if
  // several ports call for it.
  bool https_direct_added = false;
  int priority = first_priority;
  // The priority drops with each call, so the order of the add calls below is the order of trial
  // within a host.
  auto add = [&](procid descriptor) {
    descriptor.priority = priority--;
    attempts_.push_back({std::move(descriptor), host});
  };
  auto add_https_direct = [&] {
    add(make_descriptor("https-direct", {}, {iaddr(address, 443)}, {}));
    https_direct_added = true;
  };

  for (uint16_t port : ports) {
    if (resolved) {
      if (direct && has(options, "rudp") && port == udp_port)
        add(make_descriptor("rudp", {}, {iaddr(address, port)}, {}));
      // Port 443 is tried with TLS only, and port 80 gets no raw TCP attempt at all.
      if (port == 443) {
        if (https && !https_direct_added) add_https_direct();
      } else if (port != 80 && direct) {
        add(make_descriptor("direct", {}, {iaddr(address, port)}, {}));
      }
    }
    if (https) add(make_descriptor("wininet-https", {host, original, window}, {}, {443, port}));
    if (http) add(make_descriptor("wininet-http", {host, original, window}, {}, {80, port}));
    // The https kind carries no relay port, so it serves only 443 and the tunnel port. Any other
    // port goes as httpt-https, which names the port to the tunnel.
    if (https_proxy.address != 0 && https) {
      if (port != 443 && port != tunnel_port)
        add(make_descriptor("httpt-https", {host + ":443", original}, {https_proxy}, {port}));
      else
        add(make_descriptor("https", {host + ":443"}, {https_proxy}, {}));
    }
    // For the tunnel port, https-direct comes after the wininet attempts, unless port 443 was
    // handled earlier and has added it already.
    if (resolved && https && !https_direct_added && port == tunnel_port) add_https_direct();
    std::vector<uint16_t> tunnel_ports;
    if (http) tunnel_ports.push_back(80);
    if (tunnel_port != 0) tunnel_ports.push_back(tunnel_port);
    // tunnel is the port the HTTP connection goes to, while port is the relay port asked for
    // through it.
    for (uint16_t tunnel : tunnel_ports) {
      if (http_proxy.address != 0)
        add(make_descriptor("httpt-proxy", {host + ":" + port_to_string(tunnel), original}, {http_proxy}, {port}));
      if (resolved) add(make_descriptor("httpt-direct", {original}, {iaddr(address, tunnel)}, {port}));
    }
  }
}

void AutoTransport::put_last_success_first() {
  if (!last_success_ || last_success_->empty()) return;
  auto_transport_log.log("Moving last successful connection attempt to the top");
  procid stored;
  try {
    // Popped from a copy, because the stored bytes are still needed for the comparison below.
    // Bytes left over mean the text is not exactly one descriptor.
    std::string rest = *last_success_;
    vora_packet<procid>::pop(rest, stored);
    if (!rest.empty() || !is_sound_stored(stored)) throw error_20005("vora::AutoTransport::AutoTransport");
  } catch (...) {
    // A stored attempt that cannot be read must not fail every connection.
    auto_transport_log.log("dropping the stored connection attempt: it cannot be read");
    last_success_->clear();
    return;
  }
  stored.priority = last_success_priority;
  attempt first{stored, std::string()};
  std::vector<attempt> rebuilt;
  for (attempt& built : attempts_) {
    // The stored descriptor has no relay host, which https-direct needs for TLS, so it is taken
    // from the built twin. The twin is then left out, so the same attempt does not run twice.
    if (packed(built.descriptor) == *last_success_) {
      first.relay_host = built.relay_host;
      continue;
    }
    rebuilt.push_back(std::move(built));
  }
  rebuilt.insert(rebuilt.begin(), std::move(first));
  attempts_ = std::move(rebuilt);
}

void AutoTransport::set_progress_callback(progress_function callback, void* user_data) {
  progress_ = callback;
  progress_data_ = user_data;
}

// To be set before get_next, as each httpt transport receives the password when it is constructed.
void AutoTransport::set_password(object<httpt_password> password) { password_ = std::move(password); }

// Returns the first transport that comes up. Once the list is used up it throws find_transport_e;
// an empty handle comes back only with single_attempt, after one attempt without success.
object<rptTransport> AutoTransport::get_next(object<rptTransportSink> sink, bool single_attempt, int64_t timeout_s) {
  auto_transport_log.log("trying to get a transport");
  // Cleared first, so a run that finds nothing leaves no outdated attempt stored. The constructor
  // has already put the old one into the list.
  if (last_success_) last_success_->clear();
  while (cursor_ < static_cast<int>(attempts_.size())) {
    const attempt& next = attempts_[static_cast<size_t>(cursor_)];
    // Moved on before the attempt runs, so a later call starts with the following one whatever
    // becomes of this one.
    ++cursor_;
    const std::string description = describe(next.descriptor);
    auto_transport_log.log("%1%", description);
    if (progress_) progress_(progress_data_, description);
    // In test mode the attempts are only logged and reported to the callback, so the loop runs out
    // and the call throws.
    if (test_) continue;
    object<rptTransport> transport;
    try {
      // An exception and an empty result are treated alike: the attempt failed and the next one
      // gets its turn.
      transport = connect(next, sink, timeout_s);
    } catch (const exception& error) {
      auto_transport_log.log("attempt failed: %1%", error.message());
    } catch (const std::exception& error) {
      auto_transport_log.log("attempt failed: %1%", error.what());
    } catch (...) {
      auto_transport_log.log("attempt failed");
    }
    if (!transport.empty()) {
      auto_transport_log.log("success");
      if (last_success_) *last_success_ = packed(next.descriptor);
      return transport;
    }
    if (single_attempt) return {};
  }
  auto_transport_log.log("no working transport found");
  VORA_THROW_NAMED(find_transport_e, "vora::AutoTransport::get_next");
}

// Fields are read with at(), so a descriptor lacking one throws and get_next counts the attempt as
// failed.
object<rptTransport> AutoTransport::connect(const attempt& to, object<rptTransportSink> sink, int64_t timeout_s) {
  const procid& d = to.descriptor;
  const std::string& m = d.method;
  if (m == "direct") return connect_socket(d.addresses.at(0), nullptr, sink, timeout_s);
  // The connection goes to the resolved address, but TLS needs the host's name.
  if (m == "https-direct") return connect_socket(d.addresses.at(0), &to.relay_host, sink, timeout_s);
  if (m == "rudp") {
    const iaddr& relay = d.addresses.at(0);
    return connected(rptRUDP::make(sink),
                     [&](rptRUDP& t) { t.connect(timeout_s, relay.address, relay.port); });
  }
  if (m == "httpt-direct" || m == "httpt-proxy" || m == "httpt-https") {
    const iaddr& endpoint = d.addresses.at(0);
    const uint16_t relay_port = d.ports.at(0);
    // httpt-direct has the original host as its only argument; the proxy kinds put "host:port"
    // first and move it to the second place.
    const std::string configured_host = d.arguments.at(m == "httpt-direct" ? 0 : 1);
    const std::string proxied_host = m == "httpt-direct" ? std::string() : d.arguments.at(0);
    return connected(object<httpt>(new httpt(sink, password_)), [&](httpt& t) {
      // This flag is all that sets httpt-https apart from httpt-proxy here.
      t.per_request_tls = m == "httpt-https";
      t.connect(timeout_s, relay_port, endpoint, proxied_host, configured_host);
    });
  }
  if (m == "https") {
    const iaddr& proxy = d.addresses.at(0);
    const std::string target = d.arguments.at(0);
    return connected(object<httpt>(new httpt(sink, password_)),
                     [&](httpt& t) { t.connect_https(timeout_s, proxy, target); });
  }
  if (m == "wininet-http" || m == "wininet-https") {
    const std::string host = d.arguments.at(0), configured_host = d.arguments.at(1);
    const HWND window = window_of(d.arguments.at(2));
    const uint16_t server_port = d.ports.at(0), relay_port = d.ports.at(1);
    return connected(object<wininet>(new wininet(sink)), [&](wininet& t) {
      t.connect(timeout_s, host, server_port, relay_port, m == "wininet-https", configured_host, window);
    });
  }
  // Reached by a stored descriptor of an unknown kind, which is_sound_stored lets through.
  auto_transport_log.log("skipping method [%1%]", m);
  return {};
}

// Gives the text for the log and the progress callback, with the priority at the end, as in
// "WININET HTTP tunnel to relay:80->4000 (998)".
std::string AutoTransport::describe(const procid& d) {
  const std::string& m = d.method;
  // These three give an empty text for a missing field and do not throw, since get_next calls
  // describe outside its try block.
  auto address = [&](size_t i) { return i < d.addresses.size() ? iaddr_to_string(d.addresses[i]) : std::string(); };
  auto argument = [&](size_t i) { return i < d.arguments.size() ? d.arguments[i] : std::string(); };
  auto port = [&](size_t i) { return i < d.ports.size() ? port_to_string(d.ports[i]) : std::string(); };
  std::string text;
  if (m == "direct")
    text = std::string("TCP") + " connection to " + address(0);
  else if (m == "https-direct")
    text = std::string("HTTPS") + " connection to " + address(0);
  else if (m == "rudp")
    text = "RUDP connection to " + address(0);
  else if (m == "httpt-direct")
    text = "HTTP tunnel to " + address(0) + "->" + port(0);
  else if (m == "httpt-proxy")
    text = "HTTP tunnel to " + argument(0) + "->" + port(0) + " through web proxy " + address(0);
  else if (m == "httpt-https")
    text = "HTTP tunnel to " + argument(0) + "->" + port(0) + " through HTTPS connection on web proxy " + address(0);
  else if (m == "https")
    text = "HTTPS connection to " + argument(0) + " through web proxy " + address(0);
  else if (m == "wininet-http")
    text = std::string("WININET HTTP") + " tunnel to " + argument(0) + ":" + port(0) + "->" + port(1);
  else if (m == "wininet-https")
    text = std::string("WININET HTTP") + "S" + " tunnel to " + argument(0) + ":" + port(0) + "->" + port(1);
  else
    text = m;
  return text + " (" + std::to_string(d.priority) + ")";
}

}  // namespace vora
