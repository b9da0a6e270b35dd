// The bound-column plan of a statement's fetch: what each bound column's
// values need of its binding and description, worked out once a rowset,
// and the error list, conversion settings and conversion context the
// fetch's values share. Embedded in BaseStatement; the fetch core fills
// it, the driver's column readers read the context through it.
#pragma once
#include <cstdint>

#include "convert/basecvt.h"
#include "foundation/kaowner.h"

class BaseIRDRecord;
class BaseOutString;
class BaseStatement;
class KaErrorList;

// A driver's own reader of a result column's values, which a rowset's
// transfer calls for every row without looking the column up again.
// read returns 0, 1 after its diagnostic, or -1 when this value takes
// the general route (nothing was written: a value to be streamed).
struct BaseColumnReader {
    int16_t (*read)(void* reader, int16_t cType, BaseOutString* out) noexcept = nullptr;
    void* reader = nullptr;
};

struct BaseColumnPlan {
    // What a bound column's values need of its binding and description,
    // worked out on the rowset's first row and used for every row of it:
    // bindings, descriptors and attributes cannot change within one fetch.
    struct BoundColumnPlan {
        uint8_t* data;  // row 0's buffer, the bind offset applied
        int64_t* octets;
        int64_t* indicator;
        int64_t stride;
        int64_t lengthStride;
        int64_t room;
        const BaseIRDRecord* col;
        int16_t cType;
        uint16_t column;
        // 0 bookmark, 1 the driver's value, 2 the driver's value or a
        // stream of it, 3 the general path (catalog results, the row cache).
        int8_t route;
        // The driver's reader of the column, tried before the route.
        BaseColumnReader direct;
        // The C type may be had for the column's SQL type.
        bool allowed;
    };
    // The plan of the current rowset, made on its first transfer; the
    // fetch core clears boundPlanReady.
    RamPtr<BoundColumnPlan> boundPlan;
    uint32_t boundPlanCapacity = 0;
    uint32_t boundPlanCount = 0;
    bool boundPlanReady = false;
    // The thread's error list while fetchCore runs, looked up once for all
    // the rows and values of the rowset; null between fetches. The
    // connection's conversion settings are gathered once for them too.
    KaErrorList* fetchDiagnostics = nullptr;
    BaseConvertSettings fetchSettings;
    // The context of the fetch's values, filled anew for each one.
    BaseConvertContext fetchContext;
    // fetchContext's settings were gathered by a fetch.
    bool fetchContextSet = false;

    // Moves the current row into the bound columns of rowset row `index`.
    [[nodiscard]] int16_t transferBoundColumns(BaseStatement& stmt, int64_t index) noexcept;
    // highestBoundColumn from the current ARD, which the descriptor
    // functions may have changed behind SQLBindCol; a change marks the
    // bindings for checking.
    void refreshBoundColumns(BaseStatement& stmt) noexcept;
    // convertColumnValue within fetchCore, on fetchContext.
    [[nodiscard]] int16_t convertFetchedValue(BaseStatement& stmt, uint16_t column, int16_t cType, BaseOutString* out,
                                              const void* src, int64_t srcLength, int32_t srcKind,
                                              KaIcuCache* converters) noexcept;

private:
    // The plan of the current rowset, made on its first transfer (1 after
    // the out-of-memory diagnostic); fetchCore clears boundPlanReady.
    [[nodiscard]] int16_t planBoundColumns(BaseStatement& stmt) noexcept;
    // The first column a rowset transfer moves: 0 (the bookmark, described
    // here) while bookmarks are on, else 1.
    [[nodiscard]] int32_t firstTransferredColumn(BaseStatement& stmt) noexcept;
    // Rowset row `index` through the plan.
    [[nodiscard]] int16_t transferPlanned(BaseStatement& stmt, int64_t index) noexcept;
};
