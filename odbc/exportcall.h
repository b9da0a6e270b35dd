// What the exported entry points are built from: the object behind a
// handle, the second call an operation may ask for, and the ways a call
// reaches a statement, a descriptor or a connection. Internal to the ODBC
// layer's export files (odbcapi.cpp, odbcapia.cpp, bulkapi.cpp).
#pragma once
#include <sql.h>

#include <cstddef>
#include <cstdint>

#include "foundation/kaerror.h"
#include "foundation/kaobject.h"
#include "foundation/kaowner.h"
#include "kamessages.h"
#include "odbc/basecalllock.h"
#include "odbc/baseconn.h"
#include "odbc/basedesc.h"
#include "odbc/baseenv.h"
#include "odbc/baseerr.h"
#include "odbc/basehandles.h"
#include "odbc/basestmt.h"
#include "odbc/basestubconn.h"
#include "sql/basesql.h"

namespace baseexport {

// A handle is used only when the set of live handles holds it with the
// kind asked for: a freed handle, one of another kind or a pointer that was
// never a handle is refused without its memory being read.
template <class T>
T* liveHandle(SQLHANDLE handle, BaseHandleKind kind) noexcept
{
    if (baseHandleKindOf(handle) != kind)
        return nullptr;
    return static_cast<T*>(static_cast<KaObject*>(handle));
}

inline BaseEnv* envOf(SQLHANDLE handle) noexcept
{
    return liveHandle<BaseEnv>(handle, BaseHandleKind::env);
}

inline BaseStubConnection* connOf(SQLHANDLE handle) noexcept
{
    auto* connHandle = liveHandle<BaseStubConnection>(handle, BaseHandleKind::connection);
    return connHandle != nullptr && connHandle->magic == kBaseStubMagic ? connHandle : nullptr;
}

inline BaseStatement* stmtOf(SQLHANDLE handle) noexcept
{
    return liveHandle<BaseStatement>(handle, BaseHandleKind::statement);
}

inline BaseDescriptor* descOf(SQLHANDLE handle) noexcept
{
    return liveHandle<BaseDescriptor>(handle, BaseHandleKind::descriptor);
}

// Whether the call just run asked to be run once more (its list's
// request flag); the request is consumed.
[[nodiscard]] inline bool takeRepeat(BaseErrorList* list) noexcept
{
    if (list == nullptr || !list->repeatRequested)
        return false;
    list->repeatRequested = false;
    return true;
}

// An operation that asks to be run again where no further run is offered
// cannot finish: SQL_ERROR with a diagnostic on the handle's list.
[[nodiscard]] inline SQLRETURN notFinished(BaseErrorList* list) noexcept
{
    if (list != nullptr) {
        KaErrorListScope scope(list);
        basePostErrorMsg(kBaseIdxGeneralError, MSG_OPERATION_NOT_FINISHED);
    }
    return SQL_ERROR;
}

// A call run once, with no second run on offer.
[[nodiscard]] inline SQLRETURN settle(SQLRETURN rc, BaseErrorList* list) noexcept
{
    return takeRepeat(list) ? notFinished(list) : rc;
}

// After a pooled connection was re-established inside the call (the
// reconnected diagnostic on its list), the call runs once more on the new
// link, but only where running it twice cannot change data twice: its
// request never reached the server, or it is a query the user let the
// driver replay. The link counts as fresh from the pool only once.
[[nodiscard]] inline bool pooledLinkRenewed(SQLRETURN rc, BaseConnection* conn, bool (*replayable)(void*), void* owner,
                                            BaseErrorList* list) noexcept
{
    if (rc != SQL_ERROR || conn == nullptr || conn->freshFromPoolNow() != 1 || list == nullptr)
        return false;
    for (size_t i = 0; i < list->recordCount(); ++i) {
        KaError* record = list->recordAt(i);
        if (record != nullptr && record->sqlstateMsg == kBaseIdxReconnected) {
            conn->endFreshFromPool();
            return (record->flags & kBaseErrorRequestUnsent) != 0 || replayable(owner);
        }
    }
    return false;
}

// The one loop of the exports: the call, and a second run when the call
// asks for one or, after its first run, when the pool's rule above holds
// (connection non-null). A call that asks again on its second run cannot
// finish.
template <class Call>
[[nodiscard]] SQLRETURN runRepeated(BaseErrorList* list, BaseConnection* (*connection)(void*),
                                    bool (*replayable)(void*), void* owner, Call&& call) noexcept
{
    for (int run = 0;; ++run) {
        if (list != nullptr)
            list->repeatRequested = false;
        const SQLRETURN rc = call();
        bool again = takeRepeat(list);
        if (!again && run == 0 && connection != nullptr)
            again = pooledLinkRenewed(rc, connection(owner), replayable, owner, list);
        if (!again)
            return rc;
        if (run != 0)
            return notFinished(list);
    }
}

// The call, with the second run it may ask for.
template <class Call>
[[nodiscard]] SQLRETURN twice(BaseErrorList* list, Call&& call) noexcept
{
    return runRepeated(list, nullptr, nullptr, nullptr, call);
}

// The call, with the second run it may ask for or the pool's rule gives.
template <class Call>
[[nodiscard]] SQLRETURN poolRetry(BaseConnection* (*connection)(void*), bool (*replayable)(void*), void* owner,
                                  BaseErrorList* list, Call&& call) noexcept
{
    return runRepeated(list, connection, replayable, owner, call);
}

inline BaseConnection* stmtConnection(void* owner) noexcept
{
    // Read between two runs of the call, holding no lock a failover takes.
    return static_cast<BaseStatement*>(owner)->connectionUnlocked();
}

inline BaseConnection* handleConnection(void* owner) noexcept
{
    return static_cast<BaseStubConnection*>(owner)->currentUnlocked();
}

// A query that failover mode 2 lets the driver run again: a SELECT whose
// statement has recorded nothing since it was made. The call's end has
// forgotten the text's kind by now; the execution it started knows it.
inline bool stmtReplayable(void* owner) noexcept
{
    auto* stmt = static_cast<BaseStatement*>(owner);
    const int32_t kind = stmt->statementText.statementKind() != 0 ? stmt->statementText.statementKind()
                                                                  : stmt->failover.lastExecutedKind();
    const BaseConnection* conn = stmt->connectionUnlocked();
    return conn != nullptr && conn->configuredFailoverMode == 2 && kind == KA_STMT_SELECT && stmt->failover.canReplay();
}

// Connection calls are repeated only when their request never left.
inline bool neverReplayable(void*) noexcept
{
    return false;
}

// One run of a statement call as baseRunApi frames it, the frame kept here
// rather than on the thread's frame stack: only the exit step reads it,
// and the stack costs a look-up of the thread's storage at either end.
template <class Member>
[[nodiscard]] SQLRETURN runStatementFramed(BaseStatement* stmt, uint16_t apiId, Member& member) noexcept
{
    BaseCallFrame frame;
    if (stmt->enterApiFramed(apiId, &frame).failed())
        return stmt->leaveApiFramed(SQL_ERROR, &frame);
    return stmt->leaveApiFramed(static_cast<int16_t>(member(stmt)), &frame);
}

// Statement export: the member in one call frame for call api, run again
// when it asks for it and, with pooledRetry, by the pool's rule. Each run
// is a call of its own, with its own frame.
template <class Member>
[[nodiscard]] SQLRETURN statementCall(SQLHSTMT handle, uint16_t apiId, bool pooledRetry, Member&& member) noexcept
{
    BaseStatement* stmt = stmtOf(handle);
    if (stmt == nullptr)
        return SQL_INVALID_HANDLE;
    return runRepeated(&stmt->diagnostics, pooledRetry ? stmtConnection : nullptr, stmtReplayable, stmt,
                       [&]() noexcept -> SQLRETURN { return runStatementFramed(stmt, apiId, member); });
}

// Statement exports without and with the pool's retry.
template <class Member>
[[nodiscard]] SQLRETURN onStatement(SQLHSTMT handle, uint16_t apiId, Member&& member) noexcept
{
    return statementCall(handle, apiId, false, member);
}

template <class Member>
[[nodiscard]] SQLRETURN onStatementRetry(SQLHSTMT handle, uint16_t apiId, Member&& member) noexcept
{
    return statementCall(handle, apiId, true, member);
}

// Dropping a statement: its call frame closes before the object goes, and
// the drop answers success whatever the exit step said, so nothing is run
// again.
[[nodiscard]] inline SQLRETURN dropStatement(SQLHSTMT handle) noexcept
{
    BaseStatement* stmt = stmtOf(handle);
    if (stmt == nullptr)
        return SQL_INVALID_HANDLE;
    (void)baseRunApi(*stmt, SQL_API_SQLFREESTMT, [&]() noexcept { return stmt->freeStmt(SQL_DROP); });
    delete stmt;
    return SQL_SUCCESS;
}

// Descriptor export: the member framed as call apiId on the descriptor, run
// again when it asks for it.
template <class Call>
[[nodiscard]] SQLRETURN onDescriptor(SQLHDESC handle, uint16_t apiId, Call&& call) noexcept
{
    BaseDescriptor* desc = descOf(handle);
    if (desc == nullptr)
        return SQL_INVALID_HANDLE;
    return twice(&desc->diagnostics,
                 [&]() noexcept { return baseRunApi(*desc, apiId, [&]() noexcept { return call(desc); }); });
}

// The connection has no physical connection (never connected): 08003 on the
// handle, in the handle's frame of the call.
[[nodiscard]] inline SQLRETURN notConnected(BaseStubConnection* connHandle, uint16_t apiId) noexcept
{
    return baseRunApi(*connHandle, apiId, []() noexcept {
        basePostNotConnected();
        return SQL_ERROR;
    });
}

// One run of a connection call: the member on the handle's current physical
// connection, framed as call apiId on that connection.
template <class Call>
[[nodiscard]] SQLRETURN onCurrent(BaseStubConnection* connHandle, uint16_t apiId, Call&& call) noexcept
{
    BaseConnection* conn = connHandle->currentUnlocked();
    return baseRunApi(*conn, apiId, [&]() noexcept { return call(conn); });
}

// Connection export on the current physical connection.
template <class Call>
[[nodiscard]] SQLRETURN onConnection(SQLHDBC handle, uint16_t apiId, Call&& call) noexcept
{
    BaseStubConnection* connHandle = connOf(handle);
    if (connHandle == nullptr)
        return SQL_INVALID_HANDLE;
    if (connHandle->current == nullptr)
        return notConnected(connHandle, apiId);
    return twice(&connHandle->diagnostics, [&]() noexcept { return onCurrent(connHandle, apiId, call); });
}

// The bodies of the exports whose work is more than one operation of the
// handle's object (odbcapi.cpp): the UTF-16 exports and their narrow forms
// (odbcapia.cpp) both call them, never each other's exported names, which
// the driver manager's own functions of the same names would stand in for.
[[nodiscard]] SQLRETURN getDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlstate,
                                    SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* textLength) noexcept;
// Drops the handle's first diagnostic record: ODBC 2's SQLError hands each
// record out once.
void dropFirstDiag(SQLSMALLINT type, SQLHANDLE handle) noexcept;
[[nodiscard]] SQLRETURN getDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT recNumber, SQLSMALLINT field,
                                      SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) noexcept;
[[nodiscard]] SQLRETURN connectW(SQLHDBC handle, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                                 SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength) noexcept;
[[nodiscard]] SQLRETURN driverConnectW(SQLHDBC handle, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                       SQLWCHAR* out, SQLSMALLINT outCapacity, SQLSMALLINT* outLength,
                                       SQLUSMALLINT completion) noexcept;
[[nodiscard]] SQLRETURN browseConnectW(SQLHDBC handle, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                       SQLSMALLINT outCapacity, SQLSMALLINT* outLength) noexcept;
[[nodiscard]] SQLRETURN getConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                        SQLINTEGER* stringLength) noexcept;
[[nodiscard]] SQLRETURN setConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER length) noexcept;
[[nodiscard]] SQLRETURN getInfoW(SQLHDBC handle, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                 SQLSMALLINT* stringLength) noexcept;
[[nodiscard]] SQLRETURN nativeSqlW(SQLHDBC handle, SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out,
                                   SQLINTEGER outCapacity, SQLINTEGER* outLength) noexcept;

}  // namespace baseexport
