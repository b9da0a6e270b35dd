// A statement's life on its connection: made, and its cursor after a
// commit or rollback (odbc/basestmt.cpp, odbc/basefree.cpp).
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/kaexpected.h"
#include "foundation/kastatus.h"

class BaseConnection;
class BaseStatement;

// A statement just made with new (null when memory ran out: the diagnostic
// is posted), initialised: its owner, or a failure with the diagnostics
// posted and the statement freed. Every driver's createStatement ends here.
KaExpected<std::unique_ptr<BaseStatement>> baseInitStatement(BaseStatement* made) noexcept;

// A framework statement on conn, initialised, or a failure with the
// diagnostics posted.
KaExpected<std::unique_ptr<BaseStatement>> baseMakeStatement(BaseConnection* conn) noexcept;

// After a commit or rollback on conn: each statement with an open cursor is
// closed, reset or kept by the driver's SQL_CURSOR_COMMIT_BEHAVIOR or
// SQL_CURSOR_ROLLBACK_BEHAVIOR. A failure when a statement failed to close.
KaStatus baseEndTranCursors(BaseConnection* conn, int16_t completionType) noexcept;
