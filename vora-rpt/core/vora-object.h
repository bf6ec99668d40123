// Counted object handles. The counter is not inside the object: one
// process-wide live-object registry maps the start of each managed block to
// its counter, its size and a deleter, so any raw pointer into a managed
// object (its start or a base part) can become a handle again and shares the
// block's one counter; the block is deleted through the largest type
// registered at its start, once, when the last reference goes.
//
// The counter is atomic. A handle that already holds a reference copies,
// converts, calls through and drops a reference that is not the last without
// the registry lock; the lock is taken only where the registry changes:
// adopting a raw pointer, and the last release. Only that locked release
// takes a counter from one to zero, in the same step that unregisters the
// block, so an adoption never joins a block that is on its way out.
#pragma once

#include "vora-rpt/core/vora-exception.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vora {

// Deletes one managed object through the type it was registered with.
class i_deleter {
 public:
  virtual void delete_object() = 0;
  virtual ~i_deleter() = default;
};

// Creates the registry (also done on first use, so handles made by static
// initialisers work too). The registry is never destroyed.
void init_object_registry();

// Number of blocks the registry manages now (for tests).
size_t live_object_count();

// The type name that errors of a handle show, in the form the program's error
// texts use ("class rptTransport", "struct vora::rpcWrapper::sCall"). Types that
// errors must name exactly declare it with VORA_OBJECT_TYPE_NAME (at global
// scope); others get "class " and the compiler's own qualified name.
template <class T>
struct object_type_name {
  static std::string value() {
    std::string_view pretty = __PRETTY_FUNCTION__;
    // "... [with T = name; ...]"
    const size_t start = pretty.find("T = ");
    std::string_view name = pretty.substr(start + 4);
    name = name.substr(0, name.find_first_of(";]"));
    return "class " + std::string(name);
  }
};

#define VORA_OBJECT_TYPE_NAME(type, text)              \
  template <>                                         \
  struct vora::object_type_name<type> {               \
    static std::string value() { return text; }       \
  }

// Reference counting; the names are those its errors carry.
class object_base {
 public:
  // Increments the counter of a non-empty handle and returns the new value;
  // 26001 when the pointer is null. The caller holds a reference already
  // (or the registry lock, which keeps every registered block alive).
  static int AddRef(const void* pointer, int* counter) {
    if (pointer == nullptr) throw_add_ref_empty();
    return add_reference(counter) + 1;
  }

  // Drops one reference (26002 when the pointer is null). When it was the
  // last, both fields are nulled, the registry lock is left, and only then is
  // the object deleted.
  template <class T>
  static void Release(T*& pointer, int*& counter) {
    if (pointer != nullptr && release_shared_reference(counter)) return;
    std::unique_ptr<i_deleter> deleter = release_reference(pointer, counter);
    if (counter == nullptr) pointer = nullptr;
    if (deleter) deleter->delete_object();
  }

 protected:
  // Registers or joins the block of an adopted pointer (key: its address, or
  // the complete object's for polymorphic types), keeping the deleter when
  // the registry needs it. Returns the block's counter, incremented.
  static int* adopt(const void* key, size_t size, std::unique_ptr<i_deleter> deleter);

  // The locked release: 26002 when the pointer is null. When it was the
  // last reference, unregisters the block, nulls counter and returns the
  // block's deleter, which the caller runs after the registry lock is left.
  static std::unique_ptr<i_deleter> release_reference(const void* pointer, int*& counter);

  // Increments the counter of a reference the caller holds; returns the old value.
  static int add_reference(int* counter) {
    return std::atomic_ref<int>(*counter).fetch_add(1, std::memory_order_relaxed);
  }

  // Drops a reference that is not the block's last, without the registry;
  // false, with nothing changed, when it may be the last.
  static bool release_shared_reference(int* counter) {
    std::atomic_ref<int> count(*counter);
    int seen = count.load(std::memory_order_relaxed);
    while (seen > 1) {
      if (count.compare_exchange_weak(seen, seen - 1, std::memory_order_release,
                                      std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  [[noreturn]] static void throw_add_ref_empty();
  [[noreturn]] static void throw_empty(const std::string& type_name);
};

template <class T>
class object : public object_base {
 public:
  // Deletes the object through T's own destructor.
  class t_deleter : public i_deleter {
   public:
    explicit t_deleter(T* pointer) : pointer_(pointer) {}
    void delete_object() override {
      delete pointer_;
      pointer_ = nullptr;
    }

   private:
    T* pointer_;
  };

  // Holds one extra reference for the length of a member call through a
  // handle, so the object outlives the call.
  class call_ref {
   public:
    call_ref(T* pointer, int* counter) : pointer_(pointer), counter_(counter) {
      if (counter_ != nullptr) add_reference(counter_);
    }
    ~call_ref() {
      if (counter_ != nullptr) Release(pointer_, counter_);
    }
    call_ref(const call_ref&) = delete;
    call_ref& operator=(const call_ref&) = delete;
    T* operator->() const { return pointer_; }

   private:
    T* pointer_;
    int* counter_;
  };

  object() = default;

  // Adopts a raw pointer (null gives an empty handle).
  explicit object(T* pointer) {
    if (pointer == nullptr) return;
    counter_ = adopt(block_key(pointer), sizeof(T), std::make_unique<t_deleter>(pointer));
    pointer_ = pointer;
  }

  object(const object& other) { copy_from(other.pointer_, other.counter_); }

  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  object(const object<U>& other) {
    copy_from(other.pointer_, other.counter_);
  }

  object(object&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)),
        counter_(std::exchange(other.counter_, nullptr)) {}

  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  object(object<U>&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)),
        counter_(std::exchange(other.counter_, nullptr)) {}

  // Assignment takes the new reference before it lets the old one go, so
  // self-assignment and assigning a handle owned by the released object
  // are safe.
  object& operator=(const object& other) {
    object copy(other);
    swap(copy);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  object& operator=(const object<U>& other) {
    object copy(other);
    swap(copy);
    return *this;
  }
  object& operator=(object&& other) noexcept {
    object taken(std::move(other));
    swap(taken);
    return *this;
  }

  virtual ~object() {
    if (counter_ != nullptr) Release(pointer_, counter_);
  }

  void reset() { *this = object(); }

  // The object; 20005 when the handle is empty.
  T* get() const {
    if (pointer_ == nullptr) throw_empty(object_type_name<T>::value());
    return pointer_;
  }

  call_ref operator->() const { return call_ref(get(), counter_); }

  // A new handle to the same object; 20005 when the handle is empty.
  object checked_copy() const {
    get();
    return *this;
  }

  bool empty() const { return pointer_ == nullptr; }
  explicit operator bool() const { return pointer_ != nullptr; }

  template <class U>
  bool operator==(const object<U>& other) const {
    return pointer_ == other.pointer_;
  }

  void swap(object& other) noexcept {
    std::swap(pointer_, other.pointer_);
    std::swap(counter_, other.counter_);
  }

 private:
  template <class U>
  friend class object;

  // A polymorphic object is keyed by its complete object, so that pointers
  // to any of its bases find the one block.
  static const void* block_key(T* pointer) {
    const volatile void* start;
    if constexpr (std::is_polymorphic_v<T>) {
      start = dynamic_cast<const volatile void*>(pointer);
    } else {
      start = pointer;
    }
    return const_cast<const void*>(start);
  }

  template <class U>
  void copy_from(U* pointer, int* counter) {
    if (pointer == nullptr) return;
    AddRef(pointer, counter);
    pointer_ = pointer;
    counter_ = counter;
  }

  T* pointer_ = nullptr;
  int* counter_ = nullptr;
};

}  // namespace vora
