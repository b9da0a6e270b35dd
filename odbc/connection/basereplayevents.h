// The recorded settings of a physical connection (BaseReplayEvents): the
// records a reconnect replays, in the order they were made. The connection
// and its statements record and drop them through it; the replay walks it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kalist.h"
#include "foundation/ramptr.h"
#include "odbc/connection/basebufferedevent.h"

class BaseReplayEvents {
public:
    BaseReplayEvents() noexcept = default;
    ~BaseReplayEvents() { clear(); }
    BaseReplayEvents(const BaseReplayEvents&) = delete;
    BaseReplayEvents& operator=(const BaseReplayEvents&) = delete;

    // A new record at the end, or null when memory ran out. The second
    // form's record takes the text over (value points at it); a text no
    // record took goes with the call.
    BaseBufferedEvent* record(int32_t kind, int32_t code, intptr_t value, int32_t length, void* owner) noexcept;
    BaseBufferedEvent* record(int32_t kind, int32_t code, RamPtr<uint16_t> text, int32_t length, void* owner) noexcept;
    // A record of this list becomes its last: a statement's latest state
    // is replayed after what it builds on.
    void moveLast(BaseBufferedEvent* event) noexcept;
    // A record of this list goes (null: none).
    void drop(BaseBufferedEvent* event) noexcept;
    // The first record that match(const BaseBufferedEvent&) accepts goes;
    // true when one did.
    template <class Match>
    bool dropFirst(Match match) noexcept;
    // Each record there was at the call that match accepts goes, in order;
    // match may act on the record it is shown (a record it adds is not
    // visited).
    template <class Match>
    void dropEach(Match match) noexcept;
    // Every record of owner (a connection or a statement) goes.
    void dropOwner(const void* owner) noexcept;
    // Every position record of a statement goes (code: the position
    // level's): its cursor is gone.
    void dropPositions(const void* owner, int32_t code) noexcept;
    // Every record of owner in other moves here, at the end, in order: the
    // replay takes a statement's records from the connection it leaves.
    void takeOwnerEvents(BaseReplayEvents& other, const void* owner) noexcept;
    void clear() noexcept;

    size_t count() const noexcept { return list.count; }
    // The record after event in the list, or null after the last.
    const BaseBufferedEvent* after(const BaseBufferedEvent* event) const noexcept
    {
        return event == list.tail ? nullptr : static_cast<const BaseBufferedEvent*>(event->next);
    }
    bool empty() const noexcept { return list.count == 0; }

    // The records in order, as many as there were when the walk began.
    class Iterator {
    public:
        Iterator(KaDNode* at, size_t left) noexcept : node(at), remaining(left) {}
        BaseBufferedEvent* operator*() const noexcept { return static_cast<BaseBufferedEvent*>(node); }
        // The walk ends at the last record it began with, or where a
        // record it stands on was unlinked.
        Iterator& operator++() noexcept
        {
            --remaining;
            node = remaining != 0 ? node->next : nullptr;
            if (node == nullptr)
                remaining = 0;
            return *this;
        }
        bool operator!=(const Iterator& other) const noexcept { return remaining != other.remaining; }

    private:
        KaDNode* node;
        size_t remaining;
    };
    Iterator begin() const noexcept { return {list.first(), list.first() != nullptr ? list.count : 0}; }
    Iterator end() const noexcept { return {nullptr, 0}; }

private:
    KaDList list;  // BaseBufferedEvent, owned
};

template <class Match>
bool BaseReplayEvents::dropFirst(Match match) noexcept
{
    for (BaseBufferedEvent* e : *this) {
        if (match(static_cast<const BaseBufferedEvent&>(*e))) {
            drop(e);
            return true;
        }
    }
    return false;
}

template <class Match>
void BaseReplayEvents::dropEach(Match match) noexcept
{
    KaDNode* node = list.first();
    const size_t n = list.count;
    for (size_t i = 0; i < n && node != nullptr; ++i) {
        KaDNode* next = i + 1 < n ? node->next : nullptr;
        auto* e = static_cast<BaseBufferedEvent*>(node);
        if (match(static_cast<const BaseBufferedEvent&>(*e)))
            drop(e);
        node = next;
    }
}
