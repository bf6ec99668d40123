// Proxy discovery: the HTTP and HTTPS web proxies through which transport
// selection reaches a relay host, from the configured setting or the
// system's (registry, the detection thread's cells, a PAC script).
#pragma once

#include <string>

#include "vora-rpt/net/vora-ipv4.h"

namespace vora {

// How long discovery waits for the detection thread's cells, in ticks of
// get_tick_count64.
constexpr int64_t pac_cells_wait_ms = 15000;

// Fills both records (address 0 when none) from `proxy_setting` when it is
// not empty, else from the system. Never throws.
void http_proxy_detect(iaddr& http_proxy, iaddr& https_proxy, const std::string& relay_host,
                       const std::string& proxy_setting);

// "host:port[,...]" resolved with its first port; a text that is no such
// destination is resolved whole as a host name with port 8080; (0, 0) for an
// empty text or any failure.
iaddr resolve_proxy(const std::string& text);

}  // namespace vora
