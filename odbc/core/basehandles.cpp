// Live handles in a set of shards, each an open-addressed table of
// addresses under its own mutex: a call looks up one shard, so calls on
// different handles rarely meet, and the cost per call is a hash and a probe
// or two. A thread remembers the last handle it found, valid until the set
// next changes, so that a run of calls on one handle takes no lock.
#include "odbc/core/basehandles.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "foundation/ram.h"

namespace basehandleset {
// Counts the changes of the set: every add and remove moves it on, under
// the shard's lock and after the change, so that a thread's remembered
// answer stands only while no handle came or went since it was found.
std::atomic<uint64_t> changes{0};
// The answer the last look-up in the set found, shared by every thread, so
// that a run of calls on one handle reaches no thread-local storage (in a
// library loaded late, a call into the loader each time): the address and
// its kind, with the low bits of the change count it was found at in the
// bits an address of user space leaves free, all in one word so that no
// thread can read a half-written answer. Only a look-up in the set writes
// it, so that threads working on handles of their own do not pass the line
// to and fro; they use their own remembered answers.
std::atomic<uintptr_t> sharedFound{0};
}  // namespace basehandleset

namespace {

constexpr size_t kShardCount = 64;
constexpr size_t kFirstCapacity = 64;
using basehandleset::kAddressMask;
using basehandleset::kKindMask;
using basehandleset::kStampShift;

struct Shard {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    uintptr_t* slots = nullptr;
    size_t capacity = 0;  // a power of two, or 0 before the first entry
    size_t count = 0;
};

// Constant-initialised, never destroyed: handles may be freed while the
// process exits.
Shard gShards[kShardCount];

struct LastFound {
    uintptr_t key = 0;
    uint64_t changes = 0;
    BaseHandleKind kind = BaseHandleKind::none;
};

thread_local LastFound tLastFound;

uintptr_t stampOf(uint64_t changes) noexcept
{
    return static_cast<uintptr_t>(changes) << kStampShift;
}

uint64_t mix(uintptr_t address) noexcept
{
    uint64_t h = static_cast<uint64_t>(address);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

Shard& shardOf(uintptr_t address) noexcept
{
    return gShards[(mix(address) >> 58) % kShardCount];
}

class ShardGuard {
public:
    explicit ShardGuard(Shard& shard) noexcept : shard_(shard) { pthread_mutex_lock(&shard_.lock); }
    ~ShardGuard() { pthread_mutex_unlock(&shard_.lock); }
    ShardGuard(const ShardGuard&) = delete;
    ShardGuard& operator=(const ShardGuard&) = delete;

private:
    Shard& shard_;
};

// The slot holding address, or the empty slot where it would go.
size_t probe(const Shard& shard, uintptr_t address) noexcept
{
    const size_t mask = shard.capacity - 1;
    size_t i = static_cast<size_t>(mix(address)) & mask;
    while (shard.slots[i] != 0 && (shard.slots[i] & ~kKindMask) != address)
        i = (i + 1) & mask;
    return i;
}

bool grow(Shard& shard) noexcept
{
    const size_t capacity = shard.capacity == 0 ? kFirstCapacity : shard.capacity * 2;
    auto* slots = static_cast<uintptr_t*>(ramAlloc(capacity * sizeof(uintptr_t)));
    if (slots == nullptr)
        return false;
    std::memset(slots, 0, capacity * sizeof(uintptr_t));
    uintptr_t* old = shard.slots;
    const size_t oldCapacity = shard.capacity;
    shard.slots = slots;
    shard.capacity = capacity;
    for (size_t i = 0; i < oldCapacity; ++i)
        if (old[i] != 0)
            shard.slots[probe(shard, old[i] & ~kKindMask)] = old[i];
    // No owner object: the shards must outlive static destruction (above).
    ramFree(old);
    return true;
}

}  // namespace

bool baseHandleAdd(const void* address, BaseHandleKind kind) noexcept
{
    const auto key = reinterpret_cast<uintptr_t>(address);
    if (key == 0 || (key & kKindMask) != 0)
        return false;
    Shard& shard = shardOf(key);
    ShardGuard guard(shard);
    // At most half full, so that a probe ends soon.
    if ((shard.count + 1) * 2 > shard.capacity && !grow(shard))
        return false;
    const size_t i = probe(shard, key);
    if (shard.slots[i] == 0)
        ++shard.count;
    shard.slots[i] = key | static_cast<uintptr_t>(kind);
    basehandleset::changes.fetch_add(1, std::memory_order_release);
    return true;
}

void baseHandleRemove(const void* address) noexcept
{
    const auto key = reinterpret_cast<uintptr_t>(address);
    if (key == 0 || (key & kKindMask) != 0)
        return;
    Shard& shard = shardOf(key);
    ShardGuard guard(shard);
    if (shard.capacity == 0)
        return;
    size_t i = probe(shard, key);
    if (shard.slots[i] == 0)
        return;
    basehandleset::changes.fetch_add(1, std::memory_order_release);
    // Backward shift: the entries after the hole that would no longer be
    // reached from their home slot move into it.
    const size_t mask = shard.capacity - 1;
    size_t j = i;
    for (;;) {
        shard.slots[i] = 0;
        for (;;) {
            j = (j + 1) & mask;
            if (shard.slots[j] == 0) {
                // An empty shard gives its table back, so that nothing of
                // the set outlives the last handle (nor an unloaded library).
                if (--shard.count == 0) {
                    ramFree(shard.slots);  // by hand, as in grow()
                    shard.slots = nullptr;
                    shard.capacity = 0;
                }
                return;
            }
            const size_t home = static_cast<size_t>(mix(shard.slots[j] & ~kKindMask)) & mask;
            // Stays when its home lies cyclically in (i, j].
            if (i <= j ? (i < home && home <= j) : (i < home || home <= j))
                continue;
            break;
        }
        shard.slots[i] = shard.slots[j];
        i = j;
    }
}

namespace {

// The look-up in the set, for an address the thread's remembered answer
// does not cover. Apart from baseHandleKindOf so that the usual answer
// saves no registers for the shard's walk.
[[gnu::noinline]] BaseHandleKind lookUpHandle(uintptr_t key, uint64_t changes, LastFound& last) noexcept
{
    Shard& shard = shardOf(key);
    ShardGuard guard(shard);
    if (shard.capacity == 0)
        return BaseHandleKind::none;
    const uintptr_t entry = shard.slots[probe(shard, key)];
    const auto kind = static_cast<BaseHandleKind>(entry & kKindMask);
    if (kind != BaseHandleKind::none) {
        last = LastFound{key, changes, kind};
        if ((key & ~kAddressMask) == 0)
            basehandleset::sharedFound.store(key | static_cast<uintptr_t>(kind) | stampOf(changes),
                                             std::memory_order_relaxed);
    }
    return kind;
}

// The thread's remembered answer, else the look-up; apart so that the
// shared answer's road saves no registers.
[[gnu::noinline]] BaseHandleKind rememberedOrLookUp(uintptr_t key, uint64_t changes) noexcept
{
    LastFound& last = tLastFound;
    if (last.key == key && last.changes == changes)
        return last.kind;
    return lookUpHandle(key, changes, last);
}

}  // namespace

BaseHandleKind baseHandleKindOf(const void* address) noexcept
{
    const auto key = reinterpret_cast<uintptr_t>(address);
    if (key == 0 || (key & kKindMask) != 0)
        return BaseHandleKind::none;
    // Read before the look-up: a change after it moves the count on, and
    // the answer remembered with this count is not used again.
    const uint64_t changes = basehandleset::changes.load(std::memory_order_acquire);
    // The shared answer stands when it names this address and was found
    // since the last change of the set (its stamp, the count's low bits,
    // is the count's now). Only a handle freed and used again after the
    // count went round those bits could pass as live, and only while no
    // look-up wrote another answer.
    // An address with bits in the stamp's place is never the shared answer
    // (they would be read as the stamp's).
    const uintptr_t shared = basehandleset::sharedFound.load(std::memory_order_relaxed);
    if ((key & ~kAddressMask) == 0 && (shared & ~kKindMask) == (key | stampOf(changes)))
        return static_cast<BaseHandleKind>(shared & kKindMask);
    return rememberedOrLookUp(key, changes);
}
