// What every filter of this layer does with its two neighbours: hand a sink
// on under the global lock, and on close detach both and tell each, so a
// re-entrant close finds nothing left to report.
#pragma once

#include <utility>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

// A copy of a neighbour's handle taken under the global lock.
template <class T>
object<T> neighbour_copy(const object<T>& neighbour) {
  global_guard guard;
  return neighbour;
}

// Passes writable up to the sink, if there still is one.
template <class Sink>
void forward_writable(const object<Sink>& sink_slot) {
  object<Sink> sink = neighbour_copy(sink_slot);
  if (!sink.empty()) sink->writable();
}

// Takes both neighbours out of their slots, then closes the lower transport
// and reports broken to the upper sink, each failure swallowed.
template <class Sink>
void detach_and_close(object<rptTransport>& transport_slot, object<Sink>& sink_slot) {
  object<rptTransport> transport;
  object<Sink> sink;
  {
    global_guard guard;
    transport = std::exchange(transport_slot, object<rptTransport>());
    sink = std::exchange(sink_slot, object<Sink>());
  }
  if (!transport.empty()) {
    try {
      transport->close();
    } catch (...) {
    }
  }
  if (!sink.empty()) {
    try {
      sink->broken();
    } catch (...) {
    }
  }
}

}  // namespace vora
