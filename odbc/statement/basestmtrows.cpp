// The statement's descriptor and row-status helpers: records grown on
// demand, the rowset's status and operation entries, and the cursor type's
// capability word.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>

#include "odbc/connection/baseconn.h"
#include "odbc/result/basecursortype.h"
#include "odbc/desc/basedesc.h"
#include "odbc/core/baselinkfailure.h"
#include "odbc/statement/basestmt.h"

KaStatus BaseStatement::ensureDescriptorRecords(uint16_t n, int which) noexcept
{
    if (n == 0)
        return KaStatus::success();
    auto grow = [n](BaseDescriptor* desc) noexcept {
        return desc == nullptr || static_cast<int64_t>(desc->records.count) > n || desc->setRecordCount(n).ok();
    };
    if ((which & 1) != 0 && !grow(ird.get()))
        return KaStatus::failure();
    if ((which & 2) != 0 && !grow(currentArd))
        return KaStatus::failure();
    if ((which & 4) != 0 && (!grow(currentApd) || !grow(ipd.get())))
        return KaStatus::failure();
    return KaStatus::success();
}

KaStatus BaseStatement::checkParamNumberForTest(uint16_t n) noexcept
{
    if (procedureIpd == nullptr || static_cast<int64_t>(procedureIpd->records.count) > n)
        return KaStatus::success();
    return procedureIpd->setRecordCount(n);
}

void BaseStatement::clearResultDescription() noexcept
{
    if (ird != nullptr)
        (void)ird->setRecordCount(0);
    resultSet.forgetColumns();
}

uint16_t BaseRowsetState::getRowStatus(const BaseStatement& stmt, int64_t index) const noexcept
{
    if (stmt.ird == nullptr || index < 0 || index >= stmt.ird->rowStatusSize)
        return SQL_ROW_NOROW;
    return stmt.ird->rowStatus[index];
}

void BaseRowsetState::setRowStatus(BaseStatement& stmt, int64_t index, uint16_t value) noexcept
{
    ++rowSerial_;
    if (stmt.ird != nullptr && index >= 0 && index < stmt.ird->rowStatusSize)
        stmt.ird->rowStatus[index] = value;
}

void BaseRowsetState::setRowStatuses(BaseStatement& stmt, int64_t index, int64_t count, uint16_t value) noexcept
{
    ++rowSerial_;
    if (stmt.ird == nullptr || index < 0 || count <= 0 || index >= stmt.ird->rowStatusSize)
        return;
    const int64_t end = count < stmt.ird->rowStatusSize - index ? index + count : stmt.ird->rowStatusSize;
    std::fill(stmt.ird->rowStatus.get() + index, stmt.ird->rowStatus.get() + end, value);
}

void BaseRowsetState::setRowOperation(BaseStatement& stmt, int64_t index, uint16_t value) noexcept
{
    uint16_t* array =
        extendedFetchMode_ ? extendedFetchStatusArray_ : (stmt.ird != nullptr ? stmt.ird->arrayStatusPtr : nullptr);
    if (array != nullptr && index >= 0)
        array[index] = value;
}

bool BaseStatement::isConnectionLost(int16_t rc) noexcept
{
    return rc == SQL_ERROR && baseListHasLinkFailure(&diagnostics);
}

uint64_t baseCursorCapabilities(const BaseStatement* stmt) noexcept
{
    const BaseConnection* c = stmt->connection;
    if (c == nullptr)
        return 0;
    switch (stmt->attributeValues[kBaseAttrCursorType]) {
    case SQL_CURSOR_KEYSET_DRIVEN: return c->options().cursor.keysetCursorOps;
    case SQL_CURSOR_DYNAMIC: return c->options().cursor.dynamicCursorOps;
    case SQL_CURSOR_STATIC: return c->options().cursor.staticCursorOps;
    case SQL_CURSOR_FORWARD_ONLY: return c->options().cursor.forwardCursorOps;
    default: return 0;
    }
}
