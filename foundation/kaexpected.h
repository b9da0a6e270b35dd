// KaExpected<T>: what an operation returns when it either yields a value or
// fails with its diagnostic already posted (the failure a KaStatus carries),
// in place of an out-parameter beside a status. Used by every layer above
// this one for parsers of numbers and makers of handles.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/kastatus.h"

template <typename T>
class [[nodiscard]] KaExpected {
    static_assert(!std::is_reference_v<T>, "a value, not a reference to one");
    static_assert(!std::is_same_v<std::remove_cv_t<T>, KaStatus>, "a status alone is a KaStatus");
    static_assert(std::is_nothrow_move_constructible_v<T>, "moving the value never throws");

public:
    // A value: the operation did its work.
    constexpr KaExpected(T value) noexcept : value_(std::move(value)), failed_(false) {}

    // A failure, its diagnostic posted by whoever failed.
    static constexpr KaExpected failure() noexcept { return KaExpected(Failed{}); }

    // A pointer from an allocation or a lookup: null is the failure (for
    // `new`, the out-of-memory diagnostic is posted before it answers null).
    template <typename U = T, std::enable_if_t<std::is_pointer_v<U>, int> = 0>
    static constexpr KaExpected nonNull(T pointer) noexcept
    {
        return pointer != nullptr ? KaExpected(pointer) : failure();
    }

    // A number or a pointer travels as it is (copies and destruction stay
    // trivial, so the result goes back in registers); an owner is moved.
    KaExpected(const KaExpected&) requires std::is_trivially_copy_constructible_v<T>
    = default;
    KaExpected(const KaExpected& other) noexcept(std::is_nothrow_copy_constructible_v<T>) requires(
        !std::is_trivially_copy_constructible_v<T> && std::is_copy_constructible_v<T>)
        : failed_(other.failed_)
    {
        if (!failed_)
            new (&value_) T(other.value_);
    }
    KaExpected(KaExpected&&) requires std::is_trivially_move_constructible_v<T>
    = default;
    KaExpected(KaExpected&& other) noexcept requires(!std::is_trivially_move_constructible_v<T>)
        : failed_(other.failed_)
    {
        if (!failed_)
            new (&value_) T(std::move(other.value_));
    }
    KaExpected& operator=(const KaExpected&) = delete;
    KaExpected& operator=(KaExpected&&) = delete;
    ~KaExpected() requires std::is_trivially_destructible_v<T>
    = default;
    ~KaExpected() requires(!std::is_trivially_destructible_v<T>)
    {
        if (!failed_)
            value_.~T();
    }

    constexpr bool ok() const noexcept { return !failed_; }
    constexpr bool failed() const noexcept { return failed_; }
    // The outcome without the value, to pass a failure on.
    constexpr KaStatus status() const noexcept { return KaStatus::failureIf(failed_); }

    // The value; only after ok() said there is one.
    constexpr T& value() & noexcept { return value_; }
    constexpr const T& value() const& noexcept { return value_; }
    constexpr T&& value() && noexcept { return std::move(value_); }
    constexpr T& operator*() & noexcept { return value_; }
    constexpr const T& operator*() const& noexcept { return value_; }
    constexpr T* operator->() noexcept { return &value_; }
    constexpr const T* operator->() const noexcept { return &value_; }

    // The value, or `fallback` where the operation failed.
    constexpr T valueOr(T fallback) const& noexcept { return failed_ ? fallback : value_; }

private:
    struct Failed {};
    constexpr explicit KaExpected(Failed) noexcept : empty_(), failed_(true) {}

    // Only the value or nothing is ever built here, so a T that cannot be
    // default-constructed is carried as well as a number.
    union {
        char empty_;
        T value_;
    };
    bool failed_;
};
