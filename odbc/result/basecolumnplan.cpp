// The bound-column plan's own steps: its room, and a rowset row's walk
// through it.
#include "odbc/result/basecolumnplan.h"

#include <cstring>

#include "convert/fixeddatetime.h"
#include "foundation/kaerror.h"
#include "odbc/result/basefetchsteps.h"
#include "odbc/result/baselongdata.h"
#include "odbc/result/baseresultset.h"
#include "odbc/result/baserowsetstate.h"

// Starts at 1: a plan's stamp 0 stands for roads never worked out.
std::atomic<uint64_t> BaseColumnPlan::textSettingsGeneration{1};

KaStatus BaseColumnPlan::beginPlan(uint32_t columns) noexcept
{
    if (columns > boundPlanCapacity) {
        RamPtr<BaseBoundColumn> grown = ramMake<BaseBoundColumn>(columns);
        if (grown == nullptr)
            return KaStatus::failure();
        boundPlan = std::move(grown);
        boundPlanCapacity = columns;
    }
    boundPlanCount = 0;
    allFilledTo = 0;
    return KaStatus::success();
}

namespace {

// A kept number (valueKind 0) into its cell, as baseReportLength reports
// it: inline, as every such cell of a row-wise rowset takes it.
inline void moveKeptNumber(const BaseColumnReader& direct, void* cell, int64_t* length, int64_t* indicator) noexcept
{
    // Copies of a known width, which the compiler makes moves.
    switch (direct.valueWidth) {
    case 1: memcpy(cell, direct.value, 1); break;
    case 2: memcpy(cell, direct.value, 2); break;
    case 4: memcpy(cell, direct.value, 4); break;
    default: memcpy(cell, direct.value, 8); break;
    }
    if (length != nullptr)
        *length = direct.valueWidth;
    if (indicator != nullptr)
        *indicator = 0;
}

}  // namespace

bool baseMovePlainValue(const BaseColumnReader& direct, void* cell, int64_t* length, int64_t* indicator) noexcept
{
    if (direct.valueKind == 0) {
        moveKeptNumber(direct, cell, length, indicator);
        return true;
    }
    int64_t produced = 0;
    if (!baseReadFixedDateTime(static_cast<const char*>(direct.value), *direct.valueLength, direct.valueKind,
                               direct.highestSecond, cell, &produced))
        return false;
    // As baseReportLength reports it.
    if (length != nullptr)
        *length = produced;
    if (indicator != nullptr)
        *indicator = 0;
    return true;
}

KaStatus BaseColumnPlan::transferPlanned(BaseStatement& stmt, BaseResultSet& result, int64_t maxRows,
                                         int64_t index) noexcept
{
    // A row the readers filled ahead in every column is done.
    if (index < allFilledTo)
        return KaStatus::success();
    KaErrorList* list = fetchDiagnostics;
    bool failed = false;
    bool filledAhead = false;
    // Each value starts clean: reset before the first, after every one.
    BaseLongData& longData = result.longData();
    longData.resetLongData(stmt);
    // One output string serves every cell: each sets what the constructor
    // would.
    BaseOutString out(nullptr, int64_t(0), nullptr, nullptr);
    // Rows the readers may fill from this one on, worked out when one asks.
    int64_t ahead = -1;
    // The list's records when the cell at hand began: one count a cell
    // tells what the cell posted.
    size_t seen = list != nullptr ? list->recordCount() : 0;
    // Held in locals: the cells written below could alias the plan's fields
    // for all the compiler knows.
    BaseBoundColumn* const plan = boundPlan.get();
    const uint32_t count = boundPlanCount;
    for (uint32_t i = 0; i < count; ++i) {
        BaseBoundColumn& p = plan[i];
        if (index < p.filledTo)
            continue;
        // A value the reader keeps moves without a call to the reader:
        // nothing to post, no long data.
        if (p.movesValue && *p.direct.valueNull == 0) {
            const int64_t at = index * p.lengthStride;
            int64_t* length = p.lengthAt;
            int64_t* indicator = p.indicatorAt;
            if (length != nullptr)
                length = reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(length) + at);
            if (indicator != nullptr)
                indicator = reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(indicator) + at);
            if (p.direct.valueKind == 0) {
                moveKeptNumber(p.direct, p.data + index * p.stride, length, indicator);
                continue;
            }
            if (baseMovePlainValue(p.direct, p.data + index * p.stride, length, indicator))
                continue;
        }
        if (p.direct.readRows != nullptr && p.allowed && index < rowsAhead) {
            if (ahead < 0)
                ahead = rowsToFill(maxRows, result.rowsetState().currentRow(), index);
            if (ahead > 0) {
                const BaseColumnRows rows{
                    p.data + index * p.stride,
                    p.octets == nullptr
                        ? nullptr
                        : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(p.octets) + index * p.lengthStride),
                    p.indicator == nullptr
                        ? nullptr
                        : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(p.indicator) + index * p.lengthStride),
                    p.stride,
                    p.lengthStride,
                    p.room,
                    ahead};
                const int64_t filled = p.direct.readRows(p.direct.reader, p.cType, rows);
                if (filled > 0) {
                    p.filledTo = index + filled;
                    filledAhead = true;
                    if (list != nullptr)
                        seen = list->recordCount();
                    continue;
                }
            }
        }
        auto shift = [&](int64_t* q) noexcept {
            return q == nullptr ? nullptr
                                : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(q) + index * p.lengthStride);
        };
        out.buffer = p.data + index * p.stride;
        out.bufferLength = p.room;
        out.length64 = shift(p.lengthAt);
        out.nullFlag64 = shift(p.indicatorAt);
        // The driver's reader takes the value when it has one; a value it
        // leaves goes by the route.
        BaseReadOutcome read = !p.allowed ? baseReadOutcome(baseCheckSqlToC(p.column, p.sqlType, p.cType))
                               : p.direct.read != nullptr ? p.direct.read(p.direct.reader, p.cType, &out)
                                                          : BaseReadOutcome::left;
        if (read == BaseReadOutcome::left)
            read = baseReadByRoute(stmt, p, &out, index);
        longData.resetLongData(stmt);
        if (list != nullptr) {
            const size_t now = list->recordCount();
            if (now > seen) {
                baseMarkDiagnosticsFrom(list, seen, index + 1, p.column);
                seen = list->recordCount();
            }
        }
        if (read != BaseReadOutcome::written)
            failed = true;
    }
    if (filledAhead) {
        int64_t least = boundPlan.get()[0].filledTo;
        for (uint32_t i = 1; i < boundPlanCount; ++i)
            least = boundPlan.get()[i].filledTo < least ? boundPlan.get()[i].filledTo : least;
        allFilledTo = least;
    }
    return KaStatus::failureIf(failed);
}
