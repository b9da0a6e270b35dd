// The bound-column plan of a statement's fetch: what each bound column's
// values need of its binding and description, worked out once a rowset,
// the walk of a rowset row through it, and the error list, conversion
// settings and conversion context the fetch's values share. Embedded in
// BaseStatement; the fetch core (odbc/statement/basefetch.cpp) makes the
// plan from the statement's descriptors, the driver's column readers read
// the context through it.
#pragma once
#include <atomic>
#include <cstdint>

#include "convert/basecvt.h"
#include "convert/basestring.h"
#include "convert/textcvt.h"
#include "foundation/codepage.h"
#include "foundation/kaowner.h"
#include "foundation/kastatus.h"

class BaseResultSet;
class BaseStatement;
class KaErrorList;

// Consecutive rows of a rowset's bound column: row k's buffer at
// data + k * stride, its length and indicator lengthStride * k bytes on.
struct BaseColumnRows {
    uint8_t* data;
    int64_t* octets;
    int64_t* indicator;
    int64_t stride;
    int64_t lengthStride;
    int64_t room;
    int64_t count;
    // Row k's output string, set as a single row's transfer sets it.
    void cell(int64_t k, BaseOutString* out) const noexcept
    {
        auto shift = [&](int64_t* q) noexcept {
            return q == nullptr ? nullptr
                                : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(q) + k * lengthStride);
        };
        int64_t* o = shift(octets);
        int64_t* i = shift(indicator);
        out->buffer = data + k * stride;
        out->bufferLength = room;
        out->length64 = o != nullptr ? o : i;
        out->nullFlag64 = i != out->length64 ? i : nullptr;
    }
};

// What a driver's reader did with a value it was asked for.
enum class BaseReadOutcome : uint8_t {
    written,  // the value, or its NULL, is in the application's buffer
    failed,   // the diagnostic is posted
    left,     // nothing written or posted: the value takes the general
              // route (a long value that streams)
};

// A read that writes its value, or fails with its diagnostic.
[[nodiscard]] constexpr BaseReadOutcome baseReadOutcome(KaStatus status) noexcept
{
    return status.failed() ? BaseReadOutcome::failed : BaseReadOutcome::written;
}

// A driver's own reader of a result column's values, which a rowset's
// transfer calls for every row without looking the column up again.
struct BaseColumnReader {
    using Read = BaseReadOutcome (*)(void* reader, int16_t cType, BaseOutString* out) noexcept;
    Read read = nullptr;
    void* reader = nullptr;
    // Fills the rows the rowset takes next, from the row the fetch stands
    // on, as read would fill each, in one call; returns how many it
    // filled. It stops before a value that would post a diagnostic or take
    // the general route, which that row's own transfer then takes: the
    // rows it fills post nothing. Null where rows go one at a time.
    int64_t (*readRows)(void* reader, int16_t cType, const BaseColumnRows& rows) noexcept = nullptr;
    // Where the driver keeps each row's value of a row-wise result when
    // read would only copy it (valueKind 0: valueWidth bytes) or parse it
    // as a server's date or timestamp text (valueKind a kBaseKind*, the
    // text's length at valueLength): the transfer then moves a value that
    // is not NULL (*valueNull 0) into the cell itself, without a call, and
    // takes read where a text does not parse. Null value: read serves.
    const void* value = nullptr;
    const int32_t* valueLength = nullptr;
    const uint32_t* valueNull = nullptr;
    int32_t valueWidth = 0;
    int32_t valueKind = 0;
    int32_t highestSecond = 59;
};

// The value a reader keeps (direct.value, not NULL) moved into a cell, its
// length and indicator fields as a BaseOutString names them (length64,
// nullFlag64), as the reader's read would: false, nothing written, for a
// text that does not parse as its kind, which read then takes.
[[nodiscard]] bool baseMovePlainValue(const BaseColumnReader& direct, void* cell, int64_t* length,
                                      int64_t* indicator) noexcept;

// What the text roads come from beside the fetch's settings: the
// statement's and its connection's (baseTextRoadSource,
// odbc/statement/basetextroads.h).
struct BaseTextRoadSource {
    int64_t charCodePage;      // the statement's narrow code page
    int64_t wideCharCodePage;  // the connection's wide code page (0: none)
    // No maximum length and no translation library.
    bool wholeLong;
    // A connection in an environment: the two below stand for it.
    bool connected;
    // The environment's ODBC 2 mode, and the wide code page settings are
    // gathered under.
    bool odbc2;
    int64_t wideCodePage;
};

// What a value's text may skip under the settings the statement converts
// with now (baseTextRoads, odbc/statement/basetextroads.h), one bit each.
// The settings an earlier fetch gathered stand (valueSettings).
inline constexpr uint32_t kBaseTextKeptSettings = 1;
// SQL_C_CHAR text is UTF-8 ended by one zero byte.
inline constexpr uint32_t kBaseTextUtf8Char = 2;
// SQL_C_WCHAR text is UTF-16LE ended by two zero bytes.
inline constexpr uint32_t kBaseTextUtf16WChar = 4;
// SQL_C_CHAR writes ASCII as it stands, ended by one zero byte.
inline constexpr uint32_t kBaseTextAsciiChar = 8;
// No maximum length and no translation library: a long column's text may
// come whole from the driver's reader.
inline constexpr uint32_t kBaseTextWholeLong = 16;

// What a bound column's values need of its binding and description,
// worked out on the rowset's first row and used for every row of it:
// bindings, descriptors and attributes cannot change within one fetch.
struct BaseBoundColumn {
    uint8_t* data;  // row 0's buffer, the bind offset applied
    int64_t* octets;
    int64_t* indicator;
    // Row 0's fields a value sets, as a BaseOutString names them: its
    // length (octets, else the indicator) and, apart from it, its
    // indicator (length64 and nullFlag64).
    int64_t* lengthAt;
    int64_t* indicatorAt;
    int64_t stride;
    int64_t lengthStride;
    int64_t room;
    // The column's SQL type, as its IRD record describes it.
    int16_t sqlType;
    int16_t cType;
    uint16_t column;
    // 0 bookmark, 1 the driver's value, 2 the driver's value or a
    // stream of it, 3 the general path (catalog results, the row cache).
    int8_t route;
    // The driver's reader of the column, tried before the route.
    BaseColumnReader direct;
    // direct.value moves the column's values that are not NULL.
    bool movesValue;
    // The C type may be had for the column's SQL type.
    bool allowed;
    // Rowset rows below it were filled by direct.readRows.
    int64_t filledTo;
};

// A planned cell's value by its column's route, where the driver's reader
// left it: the bookmark, the driver's value or a stream of it, the general
// path. The statement answers (odbc/statement/basefetch.cpp).
[[nodiscard]] BaseReadOutcome baseReadByRoute(BaseStatement& stmt, const BaseBoundColumn& column, BaseOutString* out,
                                              int64_t index) noexcept;

class BaseColumnPlan {
public:
    // The thread's error list while fetchCore runs, null between fetches.
    KaErrorList* fetchList() const noexcept { return fetchDiagnostics; }
    // The settings a fetch gathered, and whether one did.
    const BaseConvertSettings& fetchConvertSettings() const noexcept { return fetchSettings; }
    bool fetchSettingsGathered() const noexcept { return fetchContextSet; }
    // The context of the fetch's values: whoever converts one of them
    // writes that value's part over the last one's. Whoever takes it may
    // write its settings too, so the text roads are worked out again.
    BaseConvertContext& fetchValueContext() noexcept
    {
        forgetTextRoads();
        return fetchContext;
    }
    // The same for one who writes a value's part only, and to read the
    // settings a quick text road writes under.
    BaseConvertContext& fetchValuePart() noexcept { return fetchContext; }
    const BaseConvertContext& fetchSettingsContext() const noexcept { return fetchContext; }

    // The text roads (kBaseText*) as last worked out: those of a value
    // within a fetch, or between fetches. baseTextRoads asks whether
    // they stand first.
    uint32_t textRoads() const noexcept { return fetchDiagnostics != nullptr ? roadsInFetch : roadsBetween; }
    // They were worked out for the settings as they are: nothing they come
    // from changed since (a change anywhere bumps the generation), the
    // statement's narrow code page and the connection's wide one are those
    // they were worked out for.
    bool textRoadsStand(int64_t charCodePage, int64_t wideCharCodePage) const noexcept
    {
        return roadsStamp == textSettingsGeneration.load(std::memory_order_acquire) &&
               roadsCharCodePage == charCodePage && roadsWideCodePage == wideCharCodePage;
    }
    // Works them out from the fetch's settings and what the statement
    // gives (odbc/statement/basetextroads.h). Inline: the statement's one
    // call fills `from` and works them out.
    void workOutTextRoads(const BaseTextRoadSource& from) noexcept
    {
        // The generation first: a change made while this runs is seen at the
        // next value.
        const uint64_t stamp = textSettingsGeneration.load(std::memory_order_acquire);
        const BaseConvertSettings& s = fetchContext.settings;
        uint32_t roads = 0;
        // Digits, signs and text already in UTF-8 go out as they stand in
        // UTF-8 and, a unit each, in UTF-16LE; other code pages (and other
        // terminators) go the general way.
        if (s.wideCodePage == kCodePageUtf16LE && s.wideTermWidth == 2)
            roads |= kBaseTextUtf16WChar;
        if (s.narrowTermWidth == 1 && from.charCodePage == kCodePageUtf8)
            roads |= kBaseTextUtf8Char | kBaseTextAsciiChar;
        else if (s.narrowTermWidth == 1 && baseAsciiPassesUnchanged(from.charCodePage) != 0)
            roads |= kBaseTextAsciiChar;
        // Either of these cuts or rewrites a long value on the general path.
        if (from.wholeLong)
            roads |= kBaseTextWholeLong;
        // The settings come from the statement, the connection's options and
        // the environment's version, none of which changes while a cursor is
        // open, but for the wide code page, which a driver attribute sets: the
        // kept ones stand while those two are what they were gathered under.
        const bool kept =
            fetchContextSet && from.connected && s.odbc2 == from.odbc2 && s.wideCodePage == from.wideCodePage;
        roadsInFetch = roads;
        roadsBetween = kept ? roads | kBaseTextKeptSettings : roads & kBaseTextWholeLong;
        roadsCharCodePage = from.charCodePage;
        roadsWideCodePage = from.wideCharCodePage;
        roadsStamp = stamp;
    }
    // This statement's roads are to be worked out again at its next value.
    void forgetTextRoads() noexcept { roadsStamp = 0; }
    // Something every statement's roads may come from changed: the ODBC
    // version, a connection's translation library.
    static void textSettingsChanged() noexcept { textSettingsGeneration.fetch_add(1, std::memory_order_release); }
    // Rows of the rowset a reader may fill ahead of the row the fetch
    // stands on.
    int64_t rowsAheadAllowed() const noexcept { return rowsAhead; }

    // The start of a fetch on the thread's error list `list`
    // (baseGatherFetchSettings, odbc/statement/basetextroads.h): settings
    // gathered anew go into fetchSettingsToGather before it, and
    // settingsGathered follows once fetchValuePart holds the context they
    // fill. endFetch at its end.
    BaseConvertSettings& fetchSettingsToGather() noexcept { return fetchSettings; }
    void beginFetch(KaErrorList* list) noexcept { fetchDiagnostics = list; }
    void settingsGathered() noexcept
    {
        fetchContextSet = true;
        forgetTextRoads();
    }
    void endFetch() noexcept { fetchDiagnostics = nullptr; }
    // A new rowset: its plan is made on its first transfer.
    void newRowset() noexcept { boundPlanReady = false; }
    // While the rows come in order a reader may fill `rows` rows ahead;
    // none once the rowset is through.
    void allowRowsAhead(int64_t rows) noexcept { rowsAhead = rows; }
    void stopRowsAhead() noexcept { rowsAhead = 0; }
    // No fetch under way and no plan; the plan's room and the settings an
    // earlier fetch gathered stay for the statement's next result.
    void reset() noexcept
    {
        boundPlanReady = false;
        fetchDiagnostics = nullptr;
        rowsAhead = 0;
    }
    // Tests convert values as a fetch does, on their own error list.
    void setFetchListForTest(KaErrorList* list) noexcept { fetchDiagnostics = list; }

    // Rowset rows below it were filled by the readers in every bound
    // column, this rowset: their transfers have nothing left to do.
    int64_t rowsFilledAhead() const noexcept { return boundPlanReady ? allFilledTo : 0; }

    // The plan of the current rowset, made on its first transfer from the
    // statement's descriptors (odbc/statement/basefetch.cpp); newRowset
    // clears it. beginPlan makes room for `columns` columns (a failure
    // after the out-of-memory diagnostic), planColumn plans each in turn,
    // planMade ends the plan.
    bool planReady() const noexcept { return boundPlanReady; }
    KaStatus beginPlan(uint32_t columns) noexcept;
    void planColumn(const BaseBoundColumn& column) noexcept
    {
        BaseBoundColumn& p = boundPlan.get()[boundPlanCount++];
        p = column;
        p.filledTo = 0;
    }
    void planMade() noexcept { boundPlanReady = true; }
    // Moves the current row into the bound columns of rowset row `index`
    // through the plan: the values the readers keep move themselves, rows
    // ahead are filled by the readers that fill many, the rest go through
    // each reader's read or the column's route, the long-data state reset
    // between two values. maxRows (SQL_ATTR_MAX_ROWS, 0 none) and the first
    // row of the rowset of result, the statement's result set this plan
    // stands in, bound the rows a reader may fill.
    KaStatus transferPlanned(BaseStatement& stmt, BaseResultSet& result, int64_t maxRows, int64_t index) noexcept;

private:
    // The rows from rowset row `index` on that a reader may fill now:
    // those of the rowset that SQL_ATTR_MAX_ROWS (maxRows, 0 none) leaves
    // of the result from its row currentRow, the rowset's first, on.
    [[nodiscard]] int64_t rowsToFill(int64_t maxRows, int64_t currentRow, int64_t index) const noexcept
    {
        int64_t n = rowsAhead - index;
        // As fetchNextRow ends the rowset at SQL_ATTR_MAX_ROWS.
        if (maxRows != 0 && currentRow != 0 && maxRows - currentRow - index + 1 < n)
            n = maxRows - currentRow - index + 1;
        return n > 0 ? n : 0;
    }

    // The plan of the current rowset, made on its first transfer; the
    // fetch core clears boundPlanReady.
    RamPtr<BaseBoundColumn> boundPlan;
    uint32_t boundPlanCapacity = 0;
    uint32_t boundPlanCount = 0;
    bool boundPlanReady = false;
    // Rowset rows below it were filled by the readers in every column.
    int64_t allFilledTo = 0;
    // The thread's error list while fetchCore runs, looked up once for all
    // the rows and values of the rowset; null between fetches. The
    // connection's conversion settings are gathered once for them too.
    KaErrorList* fetchDiagnostics = nullptr;
    BaseConvertSettings fetchSettings;
    // The context of the fetch's values, filled anew for each one.
    BaseConvertContext fetchContext;
    // fetchContext's settings were gathered by a fetch.
    bool fetchContextSet = false;
    // The text roads within a fetch and between fetches, worked out at
    // generation roadsStamp (0: not worked out) for the code pages beside.
    static std::atomic<uint64_t> textSettingsGeneration;
    uint64_t roadsStamp = 0;
    int64_t roadsCharCodePage = 0;
    int64_t roadsWideCodePage = 0;
    uint32_t roadsInFetch = 0;
    uint32_t roadsBetween = 0;
    // Rows of the rowset being fetched that a reader may fill ahead of the
    // row the fetch stands on: its size while a forward-only fetch takes
    // the driver's rows in order, else 0.
    int64_t rowsAhead = 0;
};
