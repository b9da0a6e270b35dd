// Owners for memory taken with ramAlloc and for the calling thread's current
// error list. They never throw and never allocate, so they fit code that
// reports failures by status: a buffer with one owner is freed on every path
// out of the scope that holds it, however early that path returns.
#pragma once
#include <cstddef>
#include <utility>

#include "foundation/fast.h"
#include "foundation/kaerror.h"
#include "foundation/ram.h"
#include "foundation/ramptr.h"

// A block that holds a secret: its bytes are wiped before it goes back.
// The owner keeps the byte count it must wipe.
template <class T>
class RamWipedPtr {
public:
    RamWipedPtr() noexcept = default;
    RamWipedPtr(T* block, size_t bytes) noexcept : block_(block), bytes_(block != nullptr ? bytes : 0) {}
    RamWipedPtr(RamWipedPtr&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
    {}
    RamWipedPtr& operator=(RamWipedPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            block_ = std::exchange(other.block_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    RamWipedPtr(const RamWipedPtr&) = delete;
    RamWipedPtr& operator=(const RamWipedPtr&) = delete;
    ~RamWipedPtr() { reset(); }

    T* get() const noexcept { return block_; }
    size_t bytes() const noexcept { return bytes_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }

    // Wipes and frees the block held, then holds `block` of `bytes` bytes.
    void reset(T* block = nullptr, size_t bytes = 0) noexcept
    {
        if (block_ != nullptr) {
            fastMemzero(block_, bytes_);
            ramFree(block_);
        }
        block_ = block;
        bytes_ = block != nullptr ? bytes : 0;
    }
    // Gives the block up unwiped; the caller owns it again.
    T* release() noexcept
    {
        bytes_ = 0;
        return std::exchange(block_, nullptr);
    }

private:
    T* block_ = nullptr;
    size_t bytes_ = 0;
};

// Makes `list` the calling thread's current error list for its lifetime.
class KaErrorListScope {
public:
    explicit KaErrorListScope(KaErrorList* list) noexcept { KaErrorPushList(list); }
    ~KaErrorListScope() { KaErrorPopList(); }
    KaErrorListScope(const KaErrorListScope&) = delete;
    KaErrorListScope& operator=(const KaErrorListScope&) = delete;
};

// The records on the calling thread's current list when it was made: what
// was posted since can be demoted, counted or dropped without each caller
// remembering the list and its count.
class KaDiagMark {
public:
    KaDiagMark() noexcept : KaDiagMark(KaErrorCurrentList()) {}
    // A mark on a list the caller holds already (a loop that marks every
    // row need not look the thread's list up each time); null marks nothing.
    explicit KaDiagMark(KaErrorList* list) noexcept : list_(list), start_(list != nullptr ? list->recordCount() : 0) {}

    // The records posted since the mark, in posting order:
    // `for (KaError* e : mark.records())`. Records posted while the loop
    // runs are visited too.
    class Records {
    public:
        struct End {};
        class Iterator {
        public:
            Iterator(KaErrorList* list, size_t at) noexcept : list_(list), at_(at) {}
            KaError* operator*() const noexcept { return list_->recordAt(at_); }
            Iterator& operator++() noexcept
            {
                ++at_;
                return *this;
            }
            bool operator!=(End) const noexcept { return list_ != nullptr && at_ < list_->recordCount(); }

        private:
            KaErrorList* list_;
            size_t at_;
        };
        Records(KaErrorList* list, size_t start) noexcept : list_(list), start_(start) {}
        Iterator begin() const noexcept { return Iterator(list_, start_); }
        End end() const noexcept { return End{}; }

    private:
        KaErrorList* list_;
        size_t start_;
    };

    KaErrorList* list() const noexcept { return list_; }
    size_t start() const noexcept { return start_; }
    Records records() const noexcept { return Records(list_, start_); }
    // Records posted since the mark.
    size_t posted() const noexcept
    {
        return list_ != nullptr && list_->recordCount() > start_ ? list_->recordCount() - start_ : 0;
    }
    // Records posted since the mark become warnings.
    void demote() const noexcept
    {
        if (list_ != nullptr)
            list_->demoteFrom(start_);
    }
    // Records posted since the mark are dropped: what they say is no news
    // to the application.
    void drop() const noexcept
    {
        while (list_ != nullptr && list_->recordCount() > start_)
            list_->discardLast();
    }
    // Records posted since the mark are dropped but one record of the
    // message `nativeCode`, kept when the list held none before the mark:
    // news worth telling once however often it was posted.
    void dropKeepingOnce(uint16_t nativeCode) const noexcept
    {
        if (list_ == nullptr)
            return;
        bool told = false;
        for (size_t i = 0; i < start_ && !told; ++i) {
            const KaError* e = list_->recordAt(i);
            told = e != nullptr && e->nativeCode == nativeCode;
        }
        for (size_t i = list_->recordCount(); i-- > start_;) {
            const KaError* e = list_->recordAt(i);
            if (!told && e != nullptr && e->nativeCode == nativeCode) {
                told = true;
                continue;
            }
            KaError* taken = list_->removeAt(i);
            if (taken != nullptr && !taken->isStatic())
                delete taken;
        }
    }
    // The last record posted goes before the others posted since the mark,
    // as the heading of what follows it.
    void moveLastToStart() const noexcept
    {
        if (posted() > 1)
            list_->moveLastTo(start_);
    }

private:
    KaErrorList* list_;
    size_t start_;
};
