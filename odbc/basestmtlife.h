// A statement's life on its connection: made, and its cursor after a
// commit or rollback (odbc/basestmt.cpp, odbc/basefree.cpp).
#pragma once
#include <cstdint>

class BaseConnection;
class BaseStatement;

// A framework statement on conn, initialised (*out); 0, or 1 with the
// diagnostics posted.
[[nodiscard]] int16_t baseMakeStatement(BaseConnection* conn, BaseStatement** out) noexcept;

// After a commit or rollback on conn: each statement with an open cursor is
// closed, reset or kept by the driver's SQL_CURSOR_COMMIT_BEHAVIOR or
// SQL_CURSOR_ROLLBACK_BEHAVIOR. 0, or 1 when a statement failed to close.
[[nodiscard]] int16_t baseEndTranCursors(BaseConnection* conn, int16_t completionType) noexcept;
