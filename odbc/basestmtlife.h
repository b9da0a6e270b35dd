// A statement's life on its connection: made, and its cursor after a
// commit or rollback (odbc/basestmt.cpp, odbc/basefree.cpp).
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

class BaseConnection;
class BaseStatement;

// A framework statement on conn, initialised (*out), or a failure with
// the diagnostics posted.
KaStatus baseMakeStatement(BaseConnection* conn, BaseStatement** out) noexcept;

// After a commit or rollback on conn: each statement with an open cursor is
// closed, reset or kept by the driver's SQL_CURSOR_COMMIT_BEHAVIOR or
// SQL_CURSOR_ROLLBACK_BEHAVIOR. A failure when a statement failed to close.
KaStatus baseEndTranCursors(BaseConnection* conn, int16_t completionType) noexcept;
