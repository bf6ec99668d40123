// Two reliable channels, a desk and a client, paired over memory pipes: the
// factories hand each side a fresh pipe end per connection, and a relay drop
// is a severed pipe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/conn/support/conn_support.h"
#include "tests/conn/support/memory_pipe.h"
#include "tests/conn/support/recording_safe_sink.h"
#include "vora-rpt/conn/vora-safechannel.h"

namespace conntest {

using vora::object;

// Pairs the desk's and the client's create calls over a fresh memory pipe.
// The client's channel is handed out only once the desk has attached its
// own, so the client's init cannot arrive before the desk listens.
class pairing {
 public:
  object<vora::rptChannel> desk_create(object<vora::rptChannelSink> sink) {
    auto [desk_end, client_end] = memory_end::make_pair();
    object<vora::rptChannel> channel(new vora::rptChannel(sink));
    desk_end->set_sink(channel);
    channel->set_transport(desk_end);
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_client_end_ = client_end;
    changed_.notify_all();
    return channel;
  }
  object<vora::rptChannel> client_create(object<vora::rptChannelSink> sink, vora::rptSafeChannel& desk) {
    object<memory_end> end;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (!changed_.wait_for(hold, std::chrono::seconds(20), [&] { return !waiting_client_end_.empty(); })) {
        throw vora::exception("pairing", 20005, nullptr, __FILE__, __LINE__, "pairing");
      }
      end = std::move(waiting_client_end_);
      waiting_client_end_.reset();
    }
    if (!conntest::wait_until([&] { return desk.state() == vora::rptSafeChannel::attached; })) {
      throw vora::exception("pairing", 20005, nullptr, __FILE__, __LINE__, "pairing");
    }
    object<vora::rptChannel> channel(new vora::rptChannel(sink));
    end->set_sink(channel);
    channel->set_transport(end);
    std::lock_guard<std::mutex> hold(mutex_);
    client_ends_.push_back(end);
    return channel;
  }
  // Ends the newest connection as a relay drop would.
  void drop() {
    object<memory_end> end;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (client_ends_.empty()) return;
      end = client_ends_.back();
    }
    end->sever();
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    client_ends_.clear();
    waiting_client_end_.reset();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  object<memory_end> waiting_client_end_;
  std::vector<object<memory_end>> client_ends_;
};

class desk_factory : public vora::rptChannelFactory {
 public:
  explicit desk_factory(pairing& pair) : pair_(pair) {}
  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override { return pair_.desk_create(sink); }

 private:
  pairing& pair_;
};

class client_factory : public vora::rptChannelFactory {
 public:
  client_factory(pairing& pair, vora::rptSafeChannel& desk) : pair_(pair), desk_(desk) {}
  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    return pair_.client_create(sink, desk_);
  }

 private:
  pairing& pair_;
  vora::rptSafeChannel& desk_;
};

struct two_sides {
  pairing pair;
  object<recording_safe_sink> desk_sink{new recording_safe_sink};
  object<recording_safe_sink> client_sink{new recording_safe_sink};
  object<vora::rptSafeChannel> desk{new vora::rptSafeChannel(-2, desk_sink)};
  object<vora::rptSafeChannel> client{new vora::rptSafeChannel(-2, client_sink)};

  void start() {
    desk->start(object<vora::rptChannelFactory>(new desk_factory(pair)), false, -1, "version 3.0.4");
    client->start(object<vora::rptChannelFactory>(new client_factory(pair, *desk.get())), true, -1,
                  "version 3.0.4");
  }
  void stop() {
    desk->stop(0);
    client->stop(0);
    EXPECT_TRUE(conntest::wait_until([&] { return desk_sink->count_of("stopped") == 1; }));
    EXPECT_TRUE(conntest::wait_until([&] { return client_sink->count_of("stopped") == 1; }));
    pair.clear();
  }
};

}  // namespace conntest
