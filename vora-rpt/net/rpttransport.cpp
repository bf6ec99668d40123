#include "vora-rpt/net/rpttransport.h"

rptTransport::~rptTransport() = default;
rptTransportSink::~rptTransportSink() = default;
