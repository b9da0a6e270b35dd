// A scope object that runs an action when the scope it stands in is left,
// on every path out, however early: the undo of a step taken before it (a
// field put back, a bound lifted, a statement reset after a failure). Used
// where no owner type fits; it never allocates and never throws.
#pragma once
#include <type_traits>
#include <utility>

template <class Action>
class KaScopeExit {
    static_assert(std::is_nothrow_invocable_v<Action&>, "the action of a scope exit must be noexcept");

public:
    explicit KaScopeExit(Action action) noexcept : action_(std::move(action)) {}
    ~KaScopeExit()
    {
        if (armed_)
            action_();
    }
    KaScopeExit(const KaScopeExit&) = delete;
    KaScopeExit& operator=(const KaScopeExit&) = delete;

    // The scope ended as it should: the action is not run.
    void dismiss() noexcept { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};
