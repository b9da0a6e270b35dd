// The query time-out of the Hive statement (SQL_ATTR_QUERY_TIMEOUT): the
// execute's clock, and the end of an operation that runs past it, cancelled
// at the server so that it does not go on working for nobody.
#include <algorithm>

#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "hive/hiveconnection.h"
#include "hive/hivenetread.h"
#include "hive/hivestatement.h"
#include "kamessages.h"
#include "odbc/core/baseerr.h"
#include "platform/bosenv.h"
#include "transport/basehttpsocket.h"
#include "transport/basesocket.h"

void HiveStatement::startQueryClock() noexcept
{
    queryDeadlineMs = 0;
    queryTimeoutSeconds = attributeValues[kBaseAttrQueryTimeout];
    const BaseConnection* conn = connection;
    if (queryTimeoutSeconds <= 0 || (conn != nullptr && conn->options().queryTimeoutIgnored)) {
        queryTimeoutSeconds = 0;
        return;
    }
    // A deadline of 0 means none, so the clock never yields it.
    queryDeadlineMs = bosMonotonicMs() + queryTimeoutSeconds * 1000;
    if (queryDeadlineMs == 0)
        queryDeadlineMs = 1;
    // An inner query of a catalog call has only what is left of the call's.
    if (catalogDeadlineMs != 0 && catalogDeadlineMs < queryDeadlineMs)
        queryDeadlineMs = catalogDeadlineMs;
}

void HiveStatement::startCatalogClock() noexcept
{
    catalogDeadlineMs = 0;
    const int64_t seconds = attributeValues[kBaseAttrQueryTimeout];
    const BaseConnection* conn = connection;
    if (seconds <= 0 || (conn != nullptr && conn->options().queryTimeoutIgnored))
        return;
    catalogDeadlineMs = bosMonotonicMs() + seconds * 1000;
    if (catalogDeadlineMs == 0)
        catalogDeadlineMs = 1;
}

bool HiveStatement::catalogTimeExpired() noexcept
{
    if (catalogDeadlineMs == 0 || bosMonotonicMs() < catalogDeadlineMs)
        return false;
    catalogDeadlineMs = 0;
    // No operation of the call is running between its inner queries.
    KaError* record = basePostErrorMsg(kBaseIdxTimeout, MSG_HIVE_CATALOG_TIMED_OUT);
    if (record != nullptr)
        record->addParamSigned(attributeValues[kBaseAttrQueryTimeout]);
    return true;
}

bool HiveStatement::queryTimeExpired() noexcept
{
    if (queryDeadlineMs == 0 || bosMonotonicMs() < queryDeadlineMs)
        return false;
    endTimedOutQuery();
    return true;
}

void HiveStatement::boundTransfersByQueryClock(int64_t deadlineMs) noexcept
{
    const HiveConnection* conn = hiveConnection();
    if (BaseSocket* socket = conn != nullptr ? conn->requestBuffer().attachedSocket() : nullptr)
        socket->setQueryDeadline(deadlineMs);
}

bool HiveStatement::transferOutlivedQueryClock() noexcept
{
    const HiveConnection* conn = hiveConnection();
    const BaseSocket* socket = conn != nullptr ? conn->requestBuffer().attachedSocket() : nullptr;
    if (queryDeadlineMs == 0 || socket == nullptr || !socket->queryDeadlineReached())
        return false;
    dropSocketTimeOutRecord();
    endTimedOutQuery();
    return true;
}

void HiveStatement::dropSocketTimeOutRecord() noexcept
{
    if (KaErrorList* list = KaErrorCurrentList(); list != nullptr && list->recordCount() > 0) {
        const KaError* last = list->recordAt(list->recordCount() - 1);
        if (last != nullptr && (last->nativeCode == MSG_SOCKET_TIMED_OUT || last->sqlstateMsg == kBaseIdxTimeout))
            KaErrorDiscardLast();
    }
}

KaStatus HiveStatement::endLateExecuteAnswer(bool answered, int64_t graceMs, uint16_t unanswered) noexcept
{
    if (answered) {
        // Cancelled and closed, or said to be unconfirmed when the server
        // refused the statement and named no operation.
        endTimedOutQuery();
    } else {
        queryDeadlineMs = 0;
        boundTransfersByQueryClock(0);
        KaError* record = basePostErrorMsg(kBaseIdxTimeout, unanswered);
        if (record != nullptr) {
            record->addParamSigned(queryTimeoutSeconds);
            record->addParamSigned((graceMs + 999) / 1000);
        }
    }
    releaseWire();
    return KaStatus::failure();
}

KaStatus HiveStatement::failExecuteRequest() noexcept
{
    const HiveConnection* conn = hiveConnection();
    auto* http = conn != nullptr ? dynamic_cast<BaseHTTPSocket*>(conn->requestBuffer().attachedSocket()) : nullptr;
    if (queryDeadlineMs == 0 || http == nullptr || !http->queryDeadlineReached() || !http->replyStillOwed() ||
        communicator->hasOperation())
        return failExecute();
    dropSocketTimeOutRecord();
    const int64_t graceMs = std::min(queryTimeoutSeconds * 1000, kHiveOperationReplyGraceMaxMs);
    bool answered = false;
    {
        // What the late reply's wait meets is no concern of the
        // application: the time-out is what it hears of.
        const KaDiagMark mark;
        boundTransfersByQueryClock(bosMonotonicMs() + graceMs);
        int32_t status = 0;
        int32_t hasResultSet = 0;
        double modified = -1.0;
        answered = http->awaitOwedReply() == KA_SOCK_OK &&
                   communicator->readExecuteStatementReply(&status, &hasResultSet, &modified).ok();
        mark.drop();
    }
    return endLateExecuteAnswer(answered, graceMs, MSG_HIVE_QUERY_TIMED_OUT_UNANSWERED);
}

KaStatus HiveStatement::holdExecuteAnswer() noexcept
{
    const HiveConnection* conn = hiveConnection();
    auto* http = conn != nullptr ? dynamic_cast<BaseHTTPSocket*>(conn->requestBuffer().attachedSocket()) : nullptr;
    if (queryDeadlineMs == 0 || http == nullptr)
        return KaStatus::success();
    {
        const KaDiagMark mark;
        const int held = http->awaitResponseEnd();
        if (held == KA_SOCK_OK)
            return KaStatus::success();
        if (held != KA_SOCK_TIMED_OUT || !http->queryDeadlineReached())
            return failExecute();
        // The time-out is told once the rest came or did not.
        mark.drop();
    }
    const int64_t graceMs = std::min(queryTimeoutSeconds * 1000, kHiveOperationReplyGraceMaxMs);
    bool answered = false;
    {
        const KaDiagMark mark;
        boundTransfersByQueryClock(bosMonotonicMs() + graceMs);
        if (http->awaitResponseEnd() == KA_SOCK_OK) {
            // Held whole: its reading waits for nothing.
            boundTransfersByQueryClock(0);
            int32_t status = 0;
            int32_t hasResultSet = 0;
            double modified = -1.0;
            answered = communicator->readExecuteStatementReply(&status, &hasResultSet, &modified).ok();
        }
        mark.drop();
    }
    return endLateExecuteAnswer(answered, graceMs, MSG_HIVE_QUERY_TIMED_OUT_ANSWER_CUT);
}

void HiveStatement::endTimedOutQuery() noexcept
{
    queryDeadlineMs = 0;
    // The cancel is a request of its own, which the spent deadline must
    // not cut short.
    boundTransfersByQueryClock(0);
    // The server is told even when it may have finished meanwhile: a
    // cancel of a finished operation is harmless, a query left running is
    // not. A reply cut short before it named the operation leaves nothing
    // to cancel, which the message says.
    // A binary link whose reply the deadline cut short carries no request
    // more: the cancel is not tried, and the next call reports the link.
    const HiveConnection* conn = hiveConnection();
    const bool owing = conn != nullptr && conn->replyBuffer().owesReplies();
    const bool sent = communicator->hasOperation() && conn != nullptr && !conn->unusable() && cancelAtServer();
    KaError* record = basePostErrorMsg(kBaseIdxTimeout, !sent   ? MSG_HIVE_QUERY_TIMED_OUT_UNCONFIRMED
                                                        : owing ? MSG_HIVE_QUERY_TIMED_OUT_CANCEL_SENT
                                                                : MSG_HIVE_QUERY_TIMED_OUT);
    if (record != nullptr)
        record->addParamSigned(queryTimeoutSeconds);
    // Nothing of the cancelled operation can be read any more: it is closed
    // now (behind owed answers, once they came) instead of staying open on
    // the server until the statement runs again or goes. The time-out is
    // what the application hears of.
    if (sent) {
        const KaDiagMark mark;
        static_cast<void>(closeOperationWhenFree());
        mark.drop();
    }
}

bool HiveStatement::cancelAtServer() noexcept
{
    HiveConnection* conn = hiveConnection();
    if (conn == nullptr)
        return false;
    HiveNetReadBuffer& in = conn->replyBuffer();
    if (!in.owesReplies())
        return communicator->cancelOperation().ok();
    // Behind an answer the server still holds, the cancel goes at once on
    // the same link: the server reads it once it has answered the poll, and
    // both answers are read off at the wire's next use.
    if (communicator->sendCancelOperation().failed())
        return false;
    in.oweReply();
    return true;
}

KaStatus HiveStatement::awaitStatusReply() noexcept
{
    HiveNetReadBuffer& in = hiveConnection()->replyBuffer();
    for (;;) {
        // Short waits, so that a cancel from another thread is seen soon.
        int64_t until = bosMonotonicMs() + kHiveCancelCheckMs;
        const bool last = queryDeadlineMs != 0 && queryDeadlineMs <= until;
        if (last)
            until = queryDeadlineMs;
        boundTransfersByQueryClock(until);
        const KaDiagMark mark;
        bool notBegun = false;
        if (in.awaitReply(&notBegun).ok()) {
            boundTransfersByQueryClock(queryDeadlineMs);
            return KaStatus::success();
        }
        if (!notBegun)
            return KaStatus::failure();
        if (last) {
            // The socket's time-out and its deadline mark stay: the query
            // ends as timed out, its cancel sent behind the poll.
            in.oweReply();
            return KaStatus::failure();
        }
        mark.drop();
        if (cancelPending.exchange(0) != 0) {
            in.oweReply();
            boundTransfersByQueryClock(0);
            return cancelPolledOperation();
        }
    }
}

KaStatus HiveStatement::settleOwedRepliesBeforeExecute() noexcept
{
    HiveNetReadBuffer& in = hiveConnection()->replyBuffer();
    if (!in.owesReplies())
        return KaStatus::success();
    // Without a time-out of the query only the connection's bounds the wait.
    if (queryDeadlineMs == 0)
        return KaStatus::success();
    // The wait starts on an idle buffer: whatever it held was read.
    in.resetFrame();
    while (in.owesReplies()) {
        int64_t until = bosMonotonicMs() + kHiveCancelCheckMs;
        const bool last = queryDeadlineMs <= until;
        if (last)
            until = queryDeadlineMs;
        boundTransfersByQueryClock(until);
        const KaDiagMark mark;
        bool notBegun = false;
        const KaStatus begun = in.awaitOwedReply(&notBegun);
        // A reply that has begun is read whole within the connection's
        // time-out: cut off, it would leave the link out of step.
        boundTransfersByQueryClock(0);
        if (begun.ok()) {
            if (in.passOwedReply().failed())
                return KaStatus::failure();
            continue;
        }
        if (!notBegun)
            return KaStatus::failure();
        mark.drop();
        if (last) {
            queryDeadlineMs = 0;
            KaError* record = basePostErrorMsg(kBaseIdxTimeout, MSG_HIVE_QUERY_TIMED_OUT_UNSENT);
            if (record != nullptr)
                record->addParamSigned(queryTimeoutSeconds);
            return KaStatus::failure();
        }
    }
    return KaStatus::success();
}
