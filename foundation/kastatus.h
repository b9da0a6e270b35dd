// KaStatus: what an operation below the exported functions returns when it
// can fail: it did its work, or it failed with its diagnostic already posted
// on the thread's current error list. It holds no number, so it cannot be
// mistaken for an ODBC return code (where 1 is SQL_SUCCESS_WITH_INFO) nor
// made from one; the exports and the functions that produce ODBC codes map it
// to one (baseSqlReturn, odbc/core/baseerr.h). Used by every layer above this one.
#pragma once

class [[nodiscard]] KaStatus {
public:
    static constexpr KaStatus success() noexcept { return KaStatus(false); }
    static constexpr KaStatus failure() noexcept { return KaStatus(true); }
    // The failure when the condition holds (a check that failed), else success.
    static constexpr KaStatus failureIf(bool condition) noexcept { return KaStatus(condition); }

    constexpr bool ok() const noexcept { return !failed_; }
    constexpr bool failed() const noexcept { return failed_; }

private:
    constexpr explicit KaStatus(bool failed) noexcept : failed_(failed) {}
    bool failed_;
};
