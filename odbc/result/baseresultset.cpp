// The result set's close: the open result dropped and every part that
// outlives it back to "no open result".
#include "odbc/result/baseresultset.h"

#include "foundation/kaexpected.h"
#include "odbc/result/basestaticcursor.h"

namespace {

// The fields closeResult resets, and the description the statement's reset
// forgets, in the class's order: a field added to BaseResultSet and not
// here changes its size, and the check below fails until a reset covers it
// and it is listed here.
struct ResetFields {
    std::optional<BaseOpenResult> open;
    BaseColumnPlan columnPlan;
    BaseRowReports rowReports;
    BaseLongData longData;
    std::unique_ptr<BaseRowCache> rowCache;
    int64_t xmlPersistMode;
    // Kept by the close, forgotten by the statement's reset.
    uint16_t columnCount;
    bool columnsDescribed;
};
static_assert(sizeof(BaseResultSet) == sizeof(ResetFields),
              "a field of the result set that closeResult does not reset");

}  // namespace

BaseResultSet::BaseResultSet() noexcept = default;

BaseResultSet::~BaseResultSet() = default;

BaseRowCache* BaseResultSet::makeRowCache() noexcept
{
    if (rowCache_ == nullptr)
        rowCache_.reset(new BaseRowCache());
    return rowCache_.get();
}

void BaseResultSet::refuseRead() noexcept
{
    kaexpected::misused("a result was read after its end, or before it began");
}

void BaseResultSet::startResult() noexcept
{
    open_.emplace();
    rowReports_.forgetExtendedFetchStatusArray();
    leaveRows();
}

void BaseResultSet::endResult() noexcept
{
    open_.reset();
}

void BaseResultSet::leaveRows() noexcept
{
    longData_.leaveColumn();
    // A closed cursor keeps no copy of its rows.
    if (rowCache_ != nullptr)
        rowCache_->empty();
}

void BaseResultSet::closeResult(BaseStatement& stmt) noexcept
{
    // What a SetPos call waits for is the statement's (a column's collected
    // value, a work statement): given back before the call goes with the
    // result.
    if (open_)
        open_->setPosCall.dropSetPosWork(stmt);
    // The streamed value's converter may be the driver's, which the
    // driver's close can free: it goes before the statement asks the
    // driver to close.
    longData_.releaseGetDataConverter(stmt);
    // The result itself, the value's column and the row cache.
    open_.reset();
    leaveRows();
    // The readers kept for SQLGetData and the value's long-data state.
    longData_.resetForResult(stmt);
    // The plan names the result's readers: it is made anew on the next
    // rowset's first transfer.
    columnPlan_.newRowset();
    xmlPersistMode_ = 1;
}

KaStatus BaseResultSet::close(BaseStatement& stmt, BaseDriverClose driverClose) noexcept
{
    closeResult(stmt);
    if (driverClose(stmt).failed())
        return KaStatus::failure();
    // A converter the driver's close left goes too.
    longData_.releaseGetDataConverter(stmt);
    return KaStatus::success();
}

void BaseResultSet::drop(BaseStatement& stmt) noexcept
{
    closeResult(stmt);
    columnPlan_.reset();
    rowReports_.endExtendedFetch();
    rowReports_.resetForNewStatement();
    longData_.resetForStatement(stmt);
}
