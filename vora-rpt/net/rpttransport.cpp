/*
 * Supplies the defaults: an empty backlog and the interfaces' out-of-line destructors.
 */
#include "vora-rpt/net/rpttransport.h"

size_t rptTransport::backlog() { return 0; }

rptTransport::~rptTransport() = default;
rptTransportSink::~rptTransportSink() = default;
