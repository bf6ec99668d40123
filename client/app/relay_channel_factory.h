// The session channel factory: whenever the reliable channel to the peer
// needs a fresh channel (at start and after every break) it is built here
// over the relay's session sub-channel: the session request names the
// session, optional TLS runs end to end between the two sides, and a
// numbered channel sits on top. Every failure becomes the user's text; a
// redirect moves the target and abandons the attempt.
#pragma once

#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/core/vora-object.h"

class CORXDialog;

// How long the relay has to answer the session request.
inline constexpr int64_t session_response_timeout_s = 10;

class relay_channel_factory : public vora::rptChannelFactory {
 public:
  explicit relay_channel_factory(CORXDialog* dialog) : dialog_(dialog) {}
  // On the reliable channel's worker. Throws vora::cancel_connect on a
  // redirect, the user's text (shown unless reconnecting) on a failure.
  vora::object<vora::rptChannel> create(vora::object<vora::rptChannelSink> sink) override;

 private:
  CORXDialog* dialog_;
};

// The channel stack itself (create's work).
vora::object<vora::rptChannel> open_relay_session(CORXDialog& dialog, vora::object<vora::rptChannelSink> sink);
