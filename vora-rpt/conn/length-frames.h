// Frames of a byte stream that open with a fixed-size header holding the
// payload's length (big-endian, 4 bytes). A read's whole frames are taken
// straight from it by offset; only a frame split across reads is kept, its
// payload assembled in the very string that is delivered, so each payload
// byte is copied once and nothing is ever erased from the front of a buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-packetize.h"

namespace vora {

class length_frame_reader {
 public:
  static constexpr size_t max_header_size = 8;
  // The header of one frame, copied out, so a delivery may read it while
  // the reader is fed again.
  struct header_bytes {
    std::array<unsigned char, max_header_size> bytes{};
    // The big-endian number of size bytes at this offset.
    uint32_t number(size_t at, size_t size) const { return read_be(bytes.data() + at, size); }
  };

  // header_size bytes of header, the 4-byte length at length_at; a length
  // beyond max_payload is refused (20005 from where) before any of its bytes
  // are waited for.
  length_frame_reader(size_t header_size, size_t length_at, uint32_t max_payload, const char* where)
      : header_size_(header_size), length_at_(length_at), max_payload_(max_payload), where_(where) {}

  // Calls deliver(const header_bytes&, std::string& payload) for each frame
  // these bytes complete, in stream order. The reader has moved past a frame
  // before it is delivered: a delivery that feeds the reader again (a
  // loopback) has the rest of the outer read taken first, then its own.
  template <class Deliver>
  void feed(std::string_view bytes, Deliver&& deliver) {
    if (depth_ > 0) walk(std::exchange(rest_, std::string_view()), deliver);
    walk(bytes, deliver);
  }

  // Drops a partial frame.
  void clear() {
    header_count_ = 0;
    assembling_ = false;
    std::string().swap(partial_);
    rest_ = {};
  }

 private:
  // A payload announced larger than this is grown as its bytes come, so an
  // announcement alone does not make us allocate.
  static constexpr size_t max_reserve = 1u << 20;

  struct depth_scope {
    int& depth;
    explicit depth_scope(int& d) : depth(d) { ++depth; }
    ~depth_scope() { --depth; }
  };

  template <class Deliver>
  void walk(std::string_view bytes, Deliver& deliver) {
    header_bytes header;
    std::string payload;
    while (take_frame(bytes, header, payload)) {
      rest_ = bytes;
      {
        depth_scope nested(depth_);
        deliver(static_cast<const header_bytes&>(header), payload);
      }
      bytes = std::exchange(rest_, std::string_view());
    }
  }

  uint32_t announced_length(const unsigned char* header) const {
    const uint32_t length = read_be(header + length_at_, 4);
    if (length > max_payload_) throw error_20005(where_);
    return length;
  }

  // The next complete frame off the front of bytes (which it advances);
  // false once bytes are all taken into a partial frame.
  bool take_frame(std::string_view& bytes, header_bytes& header, std::string& payload) {
    for (;;) {
      if (assembling_) {
        const size_t n = std::min(bytes.size(), needed_ - partial_.size());
        partial_.append(bytes.data(), n);
        bytes.remove_prefix(n);
        if (partial_.size() < needed_) return false;
        header = held_header_;
        payload = std::exchange(partial_, std::string());
        assembling_ = false;
        header_count_ = 0;
        return true;
      }
      if (bytes.empty()) return false;
      if (header_count_ == 0 && bytes.size() >= header_size_) {
        const auto* front = reinterpret_cast<const unsigned char*>(bytes.data());
        const uint32_t length = announced_length(front);
        if (bytes.size() - header_size_ >= length) {
          std::copy(front, front + header_size_, header.bytes.begin());
          payload.assign(bytes.data() + header_size_, length);
          bytes.remove_prefix(header_size_ + length);
          return true;
        }
      }
      const size_t n = std::min(bytes.size(), header_size_ - header_count_);
      std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), held_header_.bytes.begin() + header_count_);
      header_count_ += n;
      bytes.remove_prefix(n);
      if (header_count_ < header_size_) return false;
      needed_ = announced_length(held_header_.bytes.data());
      partial_.clear();
      partial_.reserve(std::min(needed_, max_reserve));
      assembling_ = true;
    }
  }

  const size_t header_size_;
  const size_t length_at_;
  const uint32_t max_payload_;
  const char* const where_;
  header_bytes held_header_;
  size_t header_count_ = 0;
  bool assembling_ = false;
  size_t needed_ = 0;
  std::string partial_;
  // The unread rest of the read being walked while one of its frames is
  // delivered.
  std::string_view rest_;
  int depth_ = 0;
};

}  // namespace vora
