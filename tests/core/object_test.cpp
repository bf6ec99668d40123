#include <gtest/gtest.h>

#include "vora-rpt/core/vora-object.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Named as the transports' interface is, to check the default type name.
class rptTransport {
 public:
  virtual ~rptTransport() = default;
};

namespace probe {
struct sCall {};
}  // namespace probe
VORA_OBJECT_TYPE_NAME(probe::sCall, "struct vora::rpcWrapper::sCall");

namespace {

using vora::object;

// Destructor calls by object and type, to check "once, through the right type".
class deletion_log {
 public:
  void record(const void* object, const char* type) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back({object, type});
  }
  std::vector<std::string> types_of(const void* object) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> types;
    for (const auto& entry : entries_) {
      if (entry.object == object) types.push_back(entry.type);
    }
    return types;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.clear();
  }

 private:
  struct entry {
    const void* object;
    std::string type;
  };
  std::mutex mutex_;
  std::vector<entry> entries_;
};

// Never destroyed: handles of static objects are released after main.
deletion_log& deletions() {
  static deletion_log* log = new deletion_log;
  return *log;
}

// Plain (non-polymorphic) classes: the registry alone picks the type that
// deletes them.
struct part_a {
  int a = 1;
  ~part_a() { deletions().record(this, "part_a"); }
};
struct part_b {
  int b = 2;
  ~part_b() { deletions().record(this, "part_b"); }
};
struct whole : part_a, part_b {
  char extra[24] = {};
  ~whole() { deletions().record(this, "whole"); }
};

// Polymorphic classes with two bases, so that the second base lies inside.
struct left_base {
  virtual ~left_base() { deletions().record(this, "left_base"); }
  int l = 0;
};
struct right_base {
  virtual ~right_base() { deletions().record(this, "right_base"); }
  int r = 0;
};
struct diamond_free : left_base, right_base {
  ~diamond_free() override { deletions().record(this, "diamond_free"); }
  char payload[40] = {};
};

// Objects placed in a buffer of the test: their delete frees nothing.
struct sixty_bytes {
  char bytes[60] = {};
  ~sixty_bytes() { deletions().record(this, "sixty_bytes"); }
  static void operator delete(void*) noexcept {}
};
struct small_piece {
  char c = 0;
  ~small_piece() { deletions().record(this, "small_piece"); }
  static void operator delete(void*) noexcept {}
};

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deletions().clear();
    baseline_ = vora::live_object_count();
  }
  void TearDown() override { EXPECT_EQ(vora::live_object_count(), baseline_); }
  size_t baseline_ = 0;
};

TEST_F(ObjectTest, NullGivesAnEmptyHandleAndNoBlock) {
  object<part_a> empty(nullptr);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(vora::live_object_count(), baseline_);
  object<part_a> copy = empty;
  EXPECT_FALSE(copy);
}

TEST_F(ObjectTest, TheSamePointerAdoptedTwiceSharesOneCounter) {
  auto* raw = new part_a;
  auto first = std::make_unique<object<part_a>>(raw);
  {
    object<part_a> second(raw);
    EXPECT_EQ(vora::live_object_count(), baseline_ + 1);
    first.reset();
    EXPECT_TRUE(deletions().types_of(raw).empty()) << "the second handle still holds it";
  }
  EXPECT_EQ(deletions().types_of(raw), std::vector<std::string>{"part_a"});
}

TEST_F(ObjectTest, PointersInsideABlockShareItsCounter) {
  alignas(16) static unsigned char arena[128];
  auto* block = new (arena) sixty_bytes;
  {
    object<sixty_bytes> whole_block(block);
    object<small_piece> inside(reinterpret_cast<small_piece*>(arena + 8));
    EXPECT_EQ(vora::live_object_count(), baseline_ + 1);
    auto* after = new (arena + 60) small_piece;
    object<small_piece> next_block(after);
    EXPECT_EQ(vora::live_object_count(), baseline_ + 2) << "p + 60 starts a new block";
  }
  EXPECT_EQ(deletions().types_of(block), std::vector<std::string>{"sixty_bytes"});
  EXPECT_EQ(deletions().types_of(arena + 60), std::vector<std::string>{"small_piece"});
}

TEST_F(ObjectTest, BasePartFirstThenTheWholeMovesTheBlockToItsStart) {
  auto* full = new whole;
  part_b* inner = full;
  ASSERT_NE(static_cast<void*>(inner), static_cast<void*>(full));
  object<part_b> by_base(inner);
  {
    object<whole> by_whole(full);
    EXPECT_EQ(vora::live_object_count(), baseline_ + 1);
  }
  EXPECT_TRUE(deletions().types_of(full).empty());
  by_base.reset();
  // The whole object goes, through its own destructor, exactly once.
  EXPECT_EQ(deletions().types_of(full), (std::vector<std::string>{"whole", "part_a"}));
  EXPECT_EQ(deletions().types_of(inner), std::vector<std::string>{"part_b"});
}

TEST_F(ObjectTest, ASmallerTypeAtTheSameStartKeepsTheLargerDeleter) {
  auto* full = new whole;
  object<whole> by_whole(full);
  object<part_a> by_first_base(static_cast<part_a*>(full));
  by_whole.reset();
  EXPECT_TRUE(deletions().types_of(full).empty());
  by_first_base.reset();
  EXPECT_EQ(deletions().types_of(full), (std::vector<std::string>{"whole", "part_a"}));
}

TEST_F(ObjectTest, BasesOfAPolymorphicObjectFindOneBlock) {
  auto* full = new diamond_free;
  right_base* right = full;
  left_base* left = full;
  {
    object<right_base> by_right(right);
    object<left_base> by_left(left);
    object<diamond_free> by_full(full);
    EXPECT_EQ(vora::live_object_count(), baseline_ + 1);
  }
  EXPECT_EQ(deletions().types_of(full), (std::vector<std::string>{"diamond_free", "left_base"}));
  EXPECT_EQ(deletions().types_of(right), std::vector<std::string>{"right_base"});
}

TEST_F(ObjectTest, ConversionToABaseSharesTheCounter) {
  auto* full = new diamond_free;
  object<right_base> base_handle;
  {
    object<diamond_free> handle(full);
    base_handle = handle;
    EXPECT_EQ(base_handle.get(), static_cast<right_base*>(full));
  }
  EXPECT_TRUE(deletions().types_of(full).empty());
  base_handle.reset();
  EXPECT_EQ(deletions().types_of(full).size(), 2u);
}

struct chain_node {
  object<chain_node> next;
  ~chain_node() { deletions().record(this, "chain_node"); }
};

TEST_F(ObjectTest, AssignmentCopiesBeforeItReleases) {
  object<chain_node> head(new chain_node);
  head = head;
  EXPECT_FALSE(head.empty());
  auto* second = new chain_node;
  head.get()->next = object<chain_node>(second);
  chain_node* first = head.get();
  // The only handle of `second` lives inside the object that head lets go.
  head = first->next;
  EXPECT_EQ(deletions().types_of(first), std::vector<std::string>{"chain_node"});
  EXPECT_TRUE(deletions().types_of(second).empty());
  EXPECT_EQ(head.get(), second);
}

struct releases_another {
  object<part_a> other;
  ~releases_another() { other.reset(); }
};

TEST_F(ObjectTest, ADestructorMayReleaseTheLastHandleOfAnother) {
  auto* inner = new part_a;
  object<releases_another> outer(new releases_another{object<part_a>(inner)});
  outer.reset();
  EXPECT_EQ(deletions().types_of(inner), std::vector<std::string>{"part_a"});
}

object<struct self_dropping> global_handle;
bool deleted_during_call = true;
struct self_dropping {
  void drop_own_handle() {
    global_handle.reset();
    deleted_during_call = !deletions().types_of(this).empty();
  }
  ~self_dropping() { deletions().record(this, "self_dropping"); }
};

TEST_F(ObjectTest, AMemberCallKeepsItsObjectAlive) {
  auto* raw = new self_dropping;
  global_handle = object<self_dropping>(raw);
  global_handle->drop_own_handle();
  EXPECT_FALSE(deleted_during_call);
  EXPECT_EQ(deletions().types_of(raw), std::vector<std::string>{"self_dropping"});
}

TEST_F(ObjectTest, EmptyHandlesThrowTheirErrors) {
  object<rptTransport> transport;
  try {
    transport.get();
    FAIL() << "get on an empty handle";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 20005);
    EXPECT_EQ(failure.where(), "vora::object<class rptTransport>::get");
    EXPECT_EQ(failure.message(),
              "exception thrown in vora-rpt/core/vora-object.h:282:"
              "vora::object<class rptTransport>::get");
  }
  object<probe::sCall> call;
  try {
    call.checked_copy();
    FAIL() << "checked_copy of an empty handle";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.where(), "vora::object<struct vora::rpcWrapper::sCall>::get");
  }
  EXPECT_THROW(call.operator->(), vora::exception);
  try {
    vora::object_base::AddRef(nullptr, nullptr);
    FAIL();
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.description(),
              "26001:can not increase reference count - object has been deleted");
    EXPECT_EQ(failure.where(), "object::AddRef");
  }
  int* counter = nullptr;
  part_a* pointer = nullptr;
  try {
    vora::object_base::Release(pointer, counter);
    FAIL();
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.description(),
              "26002:can not decrease reference count - object has been deleted");
    EXPECT_EQ(failure.where(), "object::Release");
  }
  // The registry lock was left: another thread can still make handles.
  std::thread([] { object<part_a> fresh(new part_a); }).join();
}

TEST_F(ObjectTest, CheckedCopySharesTheObject) {
  auto* raw = new part_a;
  object<part_a> handle(raw);
  object<part_a> copy = handle.checked_copy();
  EXPECT_TRUE(copy == handle);
  handle.reset();
  EXPECT_EQ(copy.get(), raw);
  EXPECT_TRUE(deletions().types_of(raw).empty());
}

// Many threads adopt, copy, convert and drop handles of shared objects;
// every object is deleted exactly once through its complete type.
TEST_F(ObjectTest, ManyThreadsDeleteEachObjectOnce) {
  constexpr int kObjects = 64, kThreads = 8, kRounds = 300;
  std::vector<diamond_free*> raws;
  std::vector<object<diamond_free>> handles;
  for (int i = 0; i < kObjects; ++i) {
    raws.push_back(new diamond_free);
    handles.emplace_back(raws.back());
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([own = handles, t]() mutable {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<object<right_base>> rights;
      std::vector<object<left_base>> lefts;
      for (int round = 0; round < kRounds; ++round) {
        const size_t i = random() % own.size();
        diamond_free* raw = own[i].get();
        switch (random() % 4) {
          case 0: rights.emplace_back(static_cast<right_base*>(raw)); break;
          case 1: lefts.emplace_back(static_cast<left_base*>(raw)); break;
          case 2: rights.push_back(own[i]); break;
          default: if (!rights.empty()) rights.erase(rights.begin()); break;
        }
      }
      std::shuffle(own.begin(), own.end(), random);
      own.clear();
    });
  }
  handles.clear();
  for (auto& thread : threads) thread.join();
  for (diamond_free* raw : raws) {
    EXPECT_EQ(deletions().types_of(raw), (std::vector<std::string>{"diamond_free", "left_base"}));
  }
}

// The same under threads for plain classes: each object is first known by
// an inner base part; the threads' first adoption of the whole moves the
// block to its start, and the whole is what gets deleted, once.
TEST_F(ObjectTest, ManyThreadsMoveBlocksToTheirStartOnce) {
  constexpr int kObjects = 64, kThreads = 8, kRounds = 300;
  std::vector<whole*> raws;
  std::vector<object<part_b>> inner_handles;
  for (int i = 0; i < kObjects; ++i) {
    raws.push_back(new whole);
    inner_handles.emplace_back(static_cast<part_b*>(raws.back()));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([own = inner_handles, raws, t]() mutable {
      std::mt19937 random(static_cast<unsigned>(t) + 100);
      std::vector<object<whole>> wholes;
      std::vector<object<part_b>> inners;
      for (int round = 0; round < kRounds; ++round) {
        const size_t i = random() % own.size();
        switch (random() % 3) {
          case 0: wholes.emplace_back(raws[i]); break;
          case 1: inners.emplace_back(static_cast<part_b*>(raws[i])); break;
          default: inners.push_back(own[i]); break;
        }
      }
      own.clear();
    });
  }
  inner_handles.clear();
  for (auto& thread : threads) thread.join();
  for (whole* raw : raws) {
    const std::vector<std::string> types = deletions().types_of(raw);
    ASSERT_EQ(types.size(), 2u);  // whole, then its first base at the same address
    EXPECT_EQ(types[0], "whole");
  }
}

struct busy_object : left_base, right_base {
  std::atomic<int> calls{0};
  void call() { calls.fetch_add(1, std::memory_order_relaxed); }
  ~busy_object() override { deletions().record(this, "busy_object"); }
};

// Copies, conversions and calls drop references without the registry while
// one thread adopts the raw pointer and its inner base again and again; the
// handle the test made goes mid-run, and the last release falls to whichever
// thread ends last.
TEST_F(ObjectTest, ManyThreadsCopyAndCallWhileAnotherAdoptsTheRawPointer) {
  constexpr int kCopiers = 6, kRounds = 20000;
  auto* raw = new busy_object;
  object<busy_object> original(raw);
  std::vector<std::thread> threads;
  for (int t = 0; t < kCopiers; ++t) {
    threads.emplace_back([own = original] {
      for (int round = 0; round < kRounds; ++round) {
        object<busy_object> copy(own);
        object<right_base> base(copy);
        copy->call();
        own->call();
      }
    });
  }
  // The adopter's own handle keeps its raw pointer valid.
  threads.emplace_back([keep = original, raw] {
    for (int round = 0; round < kRounds; ++round) {
      object<right_base> by_base(static_cast<right_base*>(raw));
      object<busy_object> by_start(raw);
      by_start->call();
    }
  });
  original.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(deletions().types_of(raw), (std::vector<std::string>{"busy_object", "left_base"}));
}

// Objects from a pool of two slots shared by four threads: the slot that one
// thread's last release frees is taken at once by another thread's new
// object, so adoptions of an address race the removal of its previous block.
class pooled {
 public:
  explicit pooled(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~pooled() { deaths_->fetch_add(1); }
  int deaths() const { return deaths_->load(); }

  static void* operator new(size_t size);
  static void operator delete(void* slot) noexcept;

 private:
  std::atomic<int>* deaths_;
};

struct pooled_slots {
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<void*> free_slots;
  alignas(pooled) unsigned char memory[2][sizeof(pooled)];
  pooled_slots() {
    for (auto& slot : memory) free_slots.push_back(slot);
  }
};

pooled_slots& pool() {
  static pooled_slots the_pool;
  return the_pool;
}

void* pooled::operator new(size_t size) {
  EXPECT_EQ(size, sizeof(pooled));
  std::unique_lock<std::mutex> hold(pool().mutex);
  pool().freed.wait(hold, [] { return !pool().free_slots.empty(); });
  void* slot = pool().free_slots.back();
  pool().free_slots.pop_back();
  return slot;
}

void pooled::operator delete(void* slot) noexcept {
  std::lock_guard<std::mutex> hold(pool().mutex);
  pool().free_slots.push_back(slot);
  pool().freed.notify_one();
}

TEST_F(ObjectTest, AnAddressReleasedOnOneThreadIsAdoptedAnewOnAnother) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::atomic<int>> deaths(kThreads * kRounds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&deaths, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::atomic<int>* mine = &deaths[static_cast<size_t>(t * kRounds + round)];
        object<pooled> handle(new pooled(mine));
        object<pooled> again(handle.get());  // joins the new block, not a dying one
        handle.reset();
        EXPECT_EQ(again->deaths(), 0) << "deleted while a handle holds it";
        again.reset();
        EXPECT_EQ(mine->load(), 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count_if(deaths.begin(), deaths.end(), [](const auto& d) { return d.load() == 1; }),
            kThreads * kRounds);
}

// Busy-waits a moment (so two threads meet closely), then yields.
template <class Condition>
void spin_until(Condition condition) {
  for (int spins = 0; !condition(); ++spins) {
    if (spins > 10000) std::this_thread::yield();
  }
}

// Always made in one slot; no state, and its delete frees nothing, so a
// thread that adopts the slot's address after the last release (it holds no
// handle, which is the race) only deletes it once more.
struct slot_racer {
  static void* operator new(size_t) { return storage; }
  static void operator delete(void*) noexcept { deletes.fetch_add(1); }
  static slot_racer* address() { return reinterpret_cast<slot_racer*>(storage); }
  static inline std::atomic<int> deletes{0};
  alignas(std::max_align_t) static inline unsigned char storage[sizeof(std::max_align_t)];
};

// The only handle goes while another thread adopts the same raw pointer:
// the adoption either joins the block before its last release (one
// deletion) or registers a block of its own after it (two), and the
// registry is back where it was after every round.
TEST_F(ObjectTest, TheLastReleaseRacesAnAdoptionOfTheSameAddress) {
  constexpr int kRounds = 3000;
  std::atomic<int> adopt_round{-1}, adopted_round{-1};
  std::thread adopter([&] {
    for (int round = 0; round < kRounds; ++round) {
      spin_until([&] { return adopt_round.load() >= round; });
      object<slot_racer> again(slot_racer::address());
      again.reset();
      adopted_round.store(round);
    }
  });
  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    const int deletes_before = slot_racer::deletes.load();
    object<slot_racer> last(new slot_racer);
    adopt_round.store(round);
    // A varying head start for the adopter sweeps the release across its adoption.
    for (unsigned pause = random() % 4096; pause > 0; --pause) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    last.reset();
    spin_until([&] { return adopted_round.load() >= round; });
    const int deleted = slot_racer::deletes.load() - deletes_before;
    EXPECT_TRUE(deleted == 1 || deleted == 2) << deleted << " deletions in round " << round;
    EXPECT_EQ(vora::live_object_count(), baseline_);
  }
  adopter.join();
}

struct released_elsewhere {
  void call_while_released(std::promise<void>& in_call, std::shared_future<void> released,
                           bool& alive_after_release) {
    in_call.set_value();
    released.wait();
    alive_after_release = deletions().types_of(this).empty();
  }
  ~released_elsewhere() { deletions().record(this, "released_elsewhere"); }
};

// The handle a call goes through is released on another thread mid-call:
// the call's own reference keeps the object, and its end deletes it.
TEST_F(ObjectTest, ACallOutlivesItsHandleReleasedOnAnotherThread) {
  auto* raw = new released_elsewhere;
  object<released_elsewhere> handle(raw);
  std::promise<void> in_call, released;
  std::future<void> call_started = in_call.get_future();
  bool alive_after_release = false;
  std::thread caller([&, released_signal = released.get_future().share()] {
    handle->call_while_released(in_call, released_signal, alive_after_release);
  });
  call_started.wait();
  handle.reset();
  released.set_value();
  caller.join();
  EXPECT_TRUE(alive_after_release);
  EXPECT_EQ(deletions().types_of(raw), std::vector<std::string>{"released_elsewhere"});
}

// A handle made by a static initialiser, before anything set the registry up.
struct made_early {
  object<part_a> handle{new part_a};
  size_t count_then = vora::live_object_count();
};
made_early early;

TEST(ObjectRegistry, WorksFromStaticInitialisers) {
  EXPECT_GE(early.count_then, 1u);
  EXPECT_FALSE(early.handle.empty());
}

}  // namespace
