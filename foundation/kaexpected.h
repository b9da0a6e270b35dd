// KaExpected<T>: what an operation returns when it either yields a value or
// fails with its diagnostic already posted (the failure a KaStatus carries),
// in place of an out-parameter beside a status. Used by every layer above
// this one for parsers of numbers and makers of handles. In a debug build
// (no NDEBUG) reading the value of a failure aborts, and so does a result
// dropped before anyone asked whether it failed.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/kastatus.h"

namespace kaexpected {

struct Failed {};

#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

// Writes what was misused and aborts; debug builds only.
[[noreturn]] void misused(const char* what) noexcept;

// The debug build's record of whether the outcome was asked for: a result
// is born unasked, asking (ok, failed, status, valueOr, or reading a
// value) settles it, and whoever receives a moved or copied result owes
// the asking in its place. Empty and trivially copyable in release.
template <bool = kChecked>
class Asking {
public:
    constexpr void settle() const noexcept {}
};

template <>
class Asking<true> {
public:
    constexpr Asking() noexcept = default;
    constexpr Asking(const Asking& other) noexcept : unasked_(other.unasked_) { other.unasked_ = false; }
    constexpr Asking& operator=(const Asking& other) noexcept
    {
        if (this != &other) {
            dropCheck();
            unasked_ = other.unasked_;
            other.unasked_ = false;
        }
        return *this;
    }
    constexpr ~Asking() { dropCheck(); }
    constexpr void settle() const noexcept { unasked_ = false; }

private:
    constexpr void dropCheck() const noexcept
    {
        if (unasked_)
            misused("a KaExpected result was dropped without asking whether it failed");
    }
    mutable bool unasked_ = true;
};

// Where the value lives: a union, so that only the value or nothing is ever
// built there and a T that cannot be default-constructed is carried as well
// as a number. A trivially copyable T (a number, a pointer) leaves every
// copy and the destruction trivial, so the result goes back in registers.
template <typename T, bool = std::is_trivially_copyable_v<T>>
struct Storage {
    constexpr explicit Storage(T value) noexcept : value_(std::move(value)), failed_(false) {}
    constexpr explicit Storage(Failed) noexcept : empty_(), failed_(true) {}

    union {
        char empty_;
        T value_;
    };
    bool failed_;
};

// An owner (or any T with its own copy, move or destruction) is moved or
// copied only where it is there, and destroyed once.
template <typename T>
struct Storage<T, false> {
    explicit Storage(T value) noexcept : value_(std::move(value)), failed_(false) {}
    explicit Storage(Failed) noexcept : empty_(), failed_(true) {}
    Storage(const Storage& other) noexcept(
        std::is_nothrow_copy_constructible_v<T>) requires std::is_copy_constructible_v<T> : failed_(other.failed_)
    {
        if (!failed_)
            new (&value_) T(other.value_);
    }
    Storage(Storage&& other) noexcept : failed_(other.failed_)
    {
        if (!failed_)
            new (&value_) T(std::move(other.value_));
    }
    Storage& operator=(const Storage&) = delete;
    Storage& operator=(Storage&&) = delete;
    ~Storage()
    {
        if (!failed_)
            value_.~T();
    }

    union {
        char empty_;
        T value_;
    };
    bool failed_;
};

}  // namespace kaexpected

template <typename T>
class [[nodiscard]] KaExpected {
    static_assert(!std::is_reference_v<T>, "a value, not a reference to one");
    static_assert(!std::is_same_v<std::remove_cv_t<T>, KaStatus>, "a status alone is a KaStatus");
    static_assert(std::is_nothrow_move_constructible_v<T>, "moving the value never throws");

public:
    // A value: the operation did its work.
    constexpr KaExpected(T value) noexcept : store_(std::move(value)) {}

    // A failure, its diagnostic posted by whoever failed.
    static constexpr KaExpected failure() noexcept { return KaExpected(kaexpected::Failed{}); }

    // A pointer from an allocation or a lookup: null is the failure (for
    // `new`, the out-of-memory diagnostic is posted before it answers null).
    template <typename U = T, std::enable_if_t<std::is_pointer_v<U>, int> = 0>
    static constexpr KaExpected nonNull(T pointer) noexcept
    {
        return pointer != nullptr ? KaExpected(pointer) : failure();
    }

    constexpr bool ok() const noexcept
    {
        asked_.settle();
        return !store_.failed_;
    }
    constexpr bool failed() const noexcept
    {
        asked_.settle();
        return store_.failed_;
    }
    // The outcome without the value, to pass a failure on.
    constexpr KaStatus status() const noexcept
    {
        asked_.settle();
        return KaStatus::failureIf(store_.failed_);
    }

    // The value; only after ok() said there is one.
    constexpr T& value() & noexcept { return held(); }
    constexpr const T& value() const& noexcept { return held(); }
    constexpr T&& value() && noexcept { return std::move(held()); }
    constexpr T& operator*() & noexcept { return held(); }
    constexpr const T& operator*() const& noexcept { return held(); }
    constexpr T* operator->() noexcept { return &held(); }
    constexpr const T* operator->() const noexcept { return &held(); }

    // The value, or `fallback` where the operation failed.
    constexpr T valueOr(T fallback) const& noexcept { return failed() ? fallback : store_.value_; }

private:
    constexpr explicit KaExpected(kaexpected::Failed failed) noexcept : store_(failed) {}

    constexpr T& held() noexcept { return const_cast<T&>(static_cast<const KaExpected&>(*this).held()); }
    constexpr const T& held() const noexcept
    {
        if constexpr (kaexpected::kChecked) {
            if (store_.failed_)
                kaexpected::misused("the value of a failed KaExpected was read");
        }
        asked_.settle();
        return store_.value_;
    }

    kaexpected::Storage<T> store_;
    [[no_unique_address]] kaexpected::Asking<> asked_;
};
