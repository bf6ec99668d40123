// Test-only reach into UDP descriptors below the socket layer.
#pragma once

#include <cstdint>

namespace nettest {

// The descriptor of this process's UDP socket bound to the loopback port; -1
// when there is none.
int udp_descriptor_on(uint16_t port);

// Sends from the descriptor without UDP checksums (SO_NO_CHECK), which the
// system cannot combine with segmentation: segmented sends are refused.
void send_without_checksums(int descriptor);

}  // namespace nettest
