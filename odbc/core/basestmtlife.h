// A statement's life on its connection: made, its cursor after a commit or
// rollback, and the rest a connection does to the statements on its list
// (odbc/statement/basestmt.cpp, odbc/statement/basefree.cpp, odbc/statement/basestmtlifeanswers.cpp). The
// connection's files need nothing else of a statement.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/kaexpected.h"
#include "foundation/kastatus.h"

class BaseConnection;
class BaseStatement;
class BaseReplayEvents;
class KaNode;

// Deletes a statement where it is a whole type, so that its owner can be
// handed on and dropped by files that see only its name (a connection's).
void baseDeleteStatement(BaseStatement* stmt) noexcept;
struct BaseStatementDeleter {
    void operator()(BaseStatement* stmt) const noexcept { baseDeleteStatement(stmt); }
};
using BaseStatementOwner = std::unique_ptr<BaseStatement, BaseStatementDeleter>;

// A statement just made with new (null when memory ran out: the diagnostic
// is posted), initialised: its owner, or a failure with the diagnostics
// posted and the statement freed. Every driver's createStatement ends here.
KaExpected<BaseStatementOwner> baseInitStatement(BaseStatement* made) noexcept;

// A framework statement on conn, initialised, or a failure with the
// diagnostics posted.
KaExpected<BaseStatementOwner> baseMakeStatement(BaseConnection* conn) noexcept;

// After a commit or rollback on conn: each statement with an open cursor is
// closed, reset or kept by the driver's SQL_CURSOR_COMMIT_BEHAVIOR or
// SQL_CURSOR_ROLLBACK_BEHAVIOR. A failure when a statement failed to close.
KaStatus baseEndTranCursors(BaseConnection* conn, int16_t completionType) noexcept;

// A node of BaseConnection::statements is a statement; an event's owner
// of the statement kinds (odbc/connection/basebufferedevent.h) is one too.

// Closes the statement's cursor and server operations and unprepares it
// (SQLDisconnect); a failure is posted.
KaStatus baseResetListedStatement(KaNode* statement) noexcept;
// The driver's attribute hook of the statement takes a statement attribute
// set on its connection; a refusal is posted.
KaStatus baseHandStmtAttr(KaNode* statement, int32_t attribute, void* value) noexcept;
// Failover: the statement moves onto conn and is brought back to the replay
// level its events recorded (events: the list being replayed); a level out
// of range moves nothing.
KaStatus baseMoveStatement(void* statement, BaseConnection* conn, BaseReplayEvents* events, int32_t level) noexcept;
// After a reconnect: the statements moved to conn learn whether they were
// restored; after a failed one (reconnected false) those of conn learn the
// link is lost.
void baseSettleMovedStatements(BaseConnection* conn, bool reconnected) noexcept;
// Whether the statement is on conn now.
bool baseStatementOn(const void* statement, const BaseConnection* conn) noexcept;
// The first statement of conn other than self (null: any) whose cursor name
// is name (length units), compared without regard to letter case; null when
// none. The caller holds the handle-list lock (odbc/statement/basecursorname.cpp).
BaseStatement* baseNamedStatement(BaseConnection* conn, const BaseStatement* self, const uint16_t* name,
                                  size_t length) noexcept;
