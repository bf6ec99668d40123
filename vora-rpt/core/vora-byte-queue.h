// Bytes waiting to be taken from the front: a socket's pending output, a
// filter's partial frames. Taking from the front moves an offset, so a loop
// that takes many small frames out of a large buffer stays linear; the
// storage is compacted only when an append finds at least half of it taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vora {

class byte_queue {
 public:
  void append(std::string_view bytes) {
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
      bytes_.erase(0, start_);
      start_ = 0;
    }
    bytes_.append(bytes);
  }

  size_t size() const { return bytes_.size() - start_; }
  bool empty() const { return size() == 0; }
  const char* data() const { return bytes_.data() + start_; }
  std::string_view view() const { return std::string_view(bytes_).substr(start_); }
  // The byte at this distance from the front (within size()).
  unsigned char at(size_t offset) const { return static_cast<unsigned char>(bytes_[start_ + offset]); }

  // Drops count bytes (at most size()) from the front.
  void consume(size_t count) {
    start_ += count < size() ? count : size();
    if (start_ == bytes_.size()) clear();
  }

  void clear() {
    bytes_.clear();
    start_ = 0;
  }

  // Everything still queued, leaving the queue empty.
  std::string take_all() {
    std::string rest = start_ == 0 ? std::move(bytes_) : bytes_.substr(start_);
    clear();
    return rest;
  }

 private:
  std::string bytes_;
  size_t start_ = 0;
};

}  // namespace vora
