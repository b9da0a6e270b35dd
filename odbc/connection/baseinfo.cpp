// SQLGetInfo: the framework's base table, the table searches, the resolver
// that adds what the connection's state and settings change, and
// SQLGetInfoW on a physical connection and before one exists.
#include "odbc/connection/baseinfo.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <iterator>

#include "convert/basestring.h"
#include "convert/textcvt.h"
#include "convert/workarounds.h"
#include "foundation/codepage.h"
#include "foundation/errpost.h"
#include "foundation/fast.h"
#include "foundation/kaowner.h"
#include "foundation/kastr.h"
#include "foundation/ram.h"
#include "kadrivername.h"
#include "kamessages.h"
#include "odbc/connection/baseconn.h"
#include "odbc/result/basecursorcaps.h"
#include "odbc/connection/baseenv.h"
#include "odbc/core/baseerr.h"
#include "odbc/connection/basepoolface.h"

namespace {

// The base table: the framework's answers for every ODBC info type it
// knows, and the driver's private ones (odbc/connection/baseinfo.h).
constexpr BaseInfoEntry kBaseEntries[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_CONCURRENT_ACTIVITIES, 0, nullptr, kBaseInfoShort},
    {SQL_DRIVER_VER, 0, KA_DRIVER_VERSION_W, kBaseInfoText},
    {SQL_FETCH_DIRECTION, SQL_FD_FETCH_NEXT, nullptr, kBaseInfoInt},
    {SQL_ODBC_API_CONFORMANCE, SQL_OAC_LEVEL1, nullptr, kBaseInfoShort},
    {SQL_ROW_UPDATES, 0, u"N", kBaseInfoText},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_OSCC_COMPLIANT, nullptr, kBaseInfoShort},
    {SQL_SERVER_NAME, 0, u"", kBaseInfoText},
    {SQL_SEARCH_PATTERN_ESCAPE, 0, u"\\", kBaseInfoText},
    {SQL_ODBC_SQL_CONFORMANCE, 0, nullptr, kBaseInfoShort},
    {SQL_DBMS_NAME, 20101, nullptr, kBaseInfoResource},
    {SQL_ACCESSIBLE_TABLES, 0, u"N", kBaseInfoText},
    {SQL_ACCESSIBLE_PROCEDURES, 0, u"N", kBaseInfoText},
    {SQL_PROCEDURES, 0, u"Y", kBaseInfoText},
    {SQL_CONCAT_NULL_BEHAVIOR, SQL_CB_NON_NULL, nullptr, kBaseInfoShort},
    {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE, nullptr, kBaseInfoShort},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE, nullptr, kBaseInfoShort},
    {SQL_DATA_SOURCE_READ_ONLY, 0, u"N", kBaseInfoText},
    {SQL_EXPRESSIONS_IN_ORDERBY, 0, u"N", kBaseInfoText},
    {SQL_IDENTIFIER_CASE, SQL_IC_UPPER, nullptr, kBaseInfoShort},
    {SQL_IDENTIFIER_QUOTE_CHAR, 0, u" ", kBaseInfoText},
    {SQL_MAX_CURSOR_NAME_LEN, 26, nullptr, kBaseInfoShort},
    {SQL_MAX_SCHEMA_NAME_LEN, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_PROCEDURE_NAME_LEN, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_CATALOG_NAME_LEN, 0, nullptr, kBaseInfoShort},
    {SQL_MULT_RESULT_SETS, 0, u"N", kBaseInfoText},
    {SQL_MULTIPLE_ACTIVE_TXN, 0, u"Y", kBaseInfoText},
    {SQL_OUTER_JOINS, 0, u"Y", kBaseInfoText},
    {SQL_SCHEMA_TERM, 20102, nullptr, kBaseInfoResource},
    {SQL_PROCEDURE_TERM, 20105, nullptr, kBaseInfoResource},
    {SQL_CATALOG_NAME_SEPARATOR, 0, u".", kBaseInfoText},
    {SQL_CATALOG_TERM, 20104, nullptr, kBaseInfoResource},
    {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, nullptr, kBaseInfoInt},
    {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY, nullptr, kBaseInfoInt},
    {SQL_TABLE_TERM, 20106, nullptr, kBaseInfoResource},
    {SQL_TXN_CAPABLE, SQL_TC_DML, nullptr, kBaseInfoShort},
    {SQL_CONVERT_FUNCTIONS, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_BIGINT, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_BINARY, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_BIT, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_CHAR, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_DATE, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_DECIMAL, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_DOUBLE, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_FLOAT, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_INTEGER, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_LONGVARCHAR, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_NUMERIC, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_REAL, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_SMALLINT, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_TIME, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_TIMESTAMP, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_TINYINT, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_VARBINARY, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_VARCHAR, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_LONGVARBINARY, 0, nullptr, kBaseInfoInt},
    {SQL_INTEGRITY, 0, u"N", kBaseInfoText},
    {SQL_CORRELATION_NAME, SQL_CN_ANY, nullptr, kBaseInfoShort},
    {SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL, nullptr, kBaseInfoShort},
    {SQL_DRIVER_ODBC_VER, 0, u"03.52", kBaseInfoText},
    {SQL_LOCK_TYPES, 0, nullptr, kBaseInfoInt},
    {SQL_POSITIONED_STATEMENTS, SQL_PS_POSITIONED_DELETE | SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE, nullptr,
     kBaseInfoInt},
    {SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND, nullptr, kBaseInfoInt},
    {SQL_BOOKMARK_PERSISTENCE, 0, nullptr, kBaseInfoInt},
    {SQL_STATIC_SENSITIVITY, 0, nullptr, kBaseInfoInt},
    {SQL_FILE_USAGE, 0, nullptr, kBaseInfoShort},
    {SQL_NULL_COLLATION, SQL_NC_LOW, nullptr, kBaseInfoShort},
    {SQL_ALTER_TABLE, SQL_AT_ADD_COLUMN, nullptr, kBaseInfoInt},
    {SQL_COLUMN_ALIAS, 0, u"N", kBaseInfoText},
    {SQL_GROUP_BY, SQL_GB_GROUP_BY_CONTAINS_SELECT, nullptr, kBaseInfoShort},
    {SQL_KEYWORDS, 0, u"", kBaseInfoText},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, 0, u"Y", kBaseInfoText},
    {SQL_SCHEMA_USAGE,
     SQL_SU_DML_STATEMENTS | SQL_SU_PROCEDURE_INVOCATION | SQL_SU_TABLE_DEFINITION | SQL_SU_INDEX_DEFINITION |
         SQL_SU_PRIVILEGE_DEFINITION,
     nullptr, kBaseInfoInt},
    {SQL_CATALOG_USAGE, SQL_CU_DML_STATEMENTS, nullptr, kBaseInfoInt},
    {SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_SENSITIVE, nullptr, kBaseInfoShort},
    {SQL_SPECIAL_CHARACTERS, 0, u"", kBaseInfoText},
    {SQL_SUBQUERIES, SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_QUANTIFIED | SQL_SQ_CORRELATED_SUBQUERIES,
     nullptr, kBaseInfoInt},
    {SQL_UNION, SQL_U_UNION | SQL_U_UNION_ALL, nullptr, kBaseInfoInt},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_COLUMNS_IN_INDEX, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_COLUMNS_IN_SELECT, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_COLUMNS_IN_TABLE, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_INDEX_SIZE, 0, nullptr, kBaseInfoLimit},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, 0, u"N", kBaseInfoText},
    {SQL_MAX_ROW_SIZE, 0, nullptr, kBaseInfoLimit},
    {SQL_MAX_STATEMENT_LEN, 0, nullptr, kBaseInfoLimit},
    {SQL_MAX_TABLES_IN_SELECT, 0, nullptr, kBaseInfoShort},
    {SQL_MAX_CHAR_LITERAL_LEN, 0, nullptr, kBaseInfoLimit},
    {SQL_TIMEDATE_ADD_INTERVALS, 0, nullptr, kBaseInfoInt},
    {SQL_TIMEDATE_DIFF_INTERVALS, 0, nullptr, kBaseInfoInt},
    {SQL_NEED_LONG_DATA_LEN, 0, u"Y", kBaseInfoText},
    {SQL_MAX_BINARY_LITERAL_LEN, 0, nullptr, kBaseInfoLimit},
    {SQL_LIKE_ESCAPE_CLAUSE, 0, u"N", kBaseInfoText},
    {SQL_CATALOG_LOCATION, SQL_CL_START, nullptr, kBaseInfoShort},
    {SQL_OJ_CAPABILITIES, SQL_OJ_LEFT | SQL_OJ_NESTED | SQL_OJ_INNER, nullptr, kBaseInfoInt},
    {SQL_ACTIVE_ENVIRONMENTS, 0, nullptr, kBaseInfoShort},
    {SQL_ALTER_DOMAIN, 0, nullptr, kBaseInfoInt},
    {SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY, nullptr, kBaseInfoInt},
    {SQL_DATETIME_LITERALS, 0, nullptr, kBaseInfoInt},
    {SQL_BATCH_ROW_COUNT, 0, nullptr, kBaseInfoInt},
    {SQL_BATCH_SUPPORT, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_WCHAR, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_INTERVAL_DAY_TIME, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_WLONGVARCHAR, 0, nullptr, kBaseInfoInt},
    {SQL_CONVERT_WVARCHAR, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_ASSERTION, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_CHARACTER_SET, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_COLLATION, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_DOMAIN, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_SCHEMA, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_TABLE, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_TRANSLATION, 0, nullptr, kBaseInfoInt},
    {SQL_CREATE_VIEW, SQL_CV_CREATE_VIEW, nullptr, kBaseInfoInt},
    {SQL_DROP_ASSERTION, 0, nullptr, kBaseInfoInt},
    {SQL_DROP_CHARACTER_SET, 0, nullptr, kBaseInfoInt},
    {SQL_DROP_COLLATION, 0, nullptr, kBaseInfoInt},
    {SQL_DROP_DOMAIN, 0, nullptr, kBaseInfoInt},
    {SQL_DROP_SCHEMA, 0, nullptr, kBaseInfoInt},
    {SQL_DROP_TABLE, SQL_DT_DROP_TABLE, nullptr, kBaseInfoInt},
    {SQL_DROP_TRANSLATION, 0, nullptr, kBaseInfoInt},
    {SQL_DROP_VIEW, SQL_DV_DROP_VIEW, nullptr, kBaseInfoInt},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0, nullptr, kBaseInfoInt},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0, nullptr, kBaseInfoInt},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT, nullptr, kBaseInfoInt},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_MAX_ROWS_CATALOG, nullptr, kBaseInfoInt},
    {SQL_INDEX_KEYWORDS, SQL_IK_ASC | SQL_IK_DESC, nullptr, kBaseInfoInt},
    {SQL_INFO_SCHEMA_VIEWS, 0, nullptr, kBaseInfoInt},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0, nullptr, kBaseInfoInt},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, 0, nullptr, kBaseInfoInt},
    {SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_CORE, nullptr, kBaseInfoInt},
    {SQL_PARAM_ARRAY_ROW_COUNTS, SQL_PARC_NO_BATCH, nullptr, kBaseInfoInt},
    {SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT, nullptr, kBaseInfoInt},
    {SQL_SQL92_DATETIME_FUNCTIONS, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_GRANT, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_PREDICATES, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_REVOKE, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_STRING_FUNCTIONS, 0, nullptr, kBaseInfoInt},
    {SQL_SQL92_VALUE_EXPRESSIONS, 0, nullptr, kBaseInfoInt},
    {SQL_STANDARD_CLI_CONFORMANCE, SQL_SCC_XOPEN_CLI_VERSION1 | SQL_SCC_ISO92_CLI, nullptr, kBaseInfoInt},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, 0, nullptr, kBaseInfoInt},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, 0, nullptr, kBaseInfoInt},
    {SQL_AGGREGATE_FUNCTIONS, SQL_AF_ALL, nullptr, kBaseInfoInt},
    {SQL_DDL_INDEX, SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX, nullptr, kBaseInfoInt},
    {SQL_INSERT_STATEMENT, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED | SQL_IS_SELECT_INTO, nullptr, kBaseInfoInt},
    {SQL_CONVERT_GUID, 0, nullptr, kBaseInfoInt},
    {kBaseInfoEmptyText1, 0, u"", kBaseInfoText},
    {kBaseInfoEmptyText2, 0, u"", kBaseInfoText},
    {kBaseInfoEmptyText3, 0, u"", kBaseInfoText},
    {kBaseInfoEmptyText4, 0, u"", kBaseInfoText},
    {kBaseInfoNameChars, 0, u"_0123456789", kBaseInfoText},
    {kBaseInfoEmptyText5, 0, u"", kBaseInfoText},
    {kBaseInfoNameCharsAgain, 0, u"_0123456789", kBaseInfoText},
    {kBaseInfoZeroShort1, 0, nullptr, kBaseInfoShort},
    {kBaseInfoShortMax, 65535, nullptr, kBaseInfoShort},
    {kBaseInfoZeroShort2, 0, nullptr, kBaseInfoShort},
    {kBaseInfoForUpdateClause, 0, u"FOR UPDATE OF", kBaseInfoText},
    {kBaseInfoPrivateSwitch, 1, nullptr, kBaseInfoShort},
    {kBaseInfoZeroInt, 0, nullptr, kBaseInfoInt},
    {kBaseInfoZeroShort3, 0, nullptr, kBaseInfoShort},
    {kBaseInfoEmptyText6, 0, u"", kBaseInfoText},
    {SQL_XOPEN_CLI_YEAR, 0, u"1995", kBaseInfoText},
    {SQL_CURSOR_SENSITIVITY, SQL_INSENSITIVE, nullptr, kBaseInfoInt},
    {SQL_DESCRIBE_PARAMETER, 0, u"N", kBaseInfoText},
    {SQL_COLLATION_SEQ, 0, u"", kBaseInfoText},
    {SQL_MAX_IDENTIFIER_LEN, 0, nullptr, kBaseInfoShort},
    {SQL_ASYNC_MODE, 0, nullptr, kBaseInfoInt},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0, nullptr, kBaseInfoLimit},
};

// The private feature mask answered while attribute 1139 is on.
constexpr uint64_t kPrivateFeatureMask = 7;

// The byte-wise views of a capability word (basecursorcaps.h): the
// unlock bit in its second byte, the static cursor's widening bit in its
// third byte.
constexpr uint64_t kCapUnlock = kBaseCapLockUnlock >> 8;
// Shifted down so it can be tested against thirdByte of the static cursor's word; getInfoValue
// uses it to decide whether the static cursor answers with widened attributes.
constexpr uint64_t kCapStaticWide = kBaseCapStaticEmulated >> kBaseCapEmulatedShift;
// What a widened static cursor adds to its attributes, and the bits of the
// connection's own emulated attributes it takes over.
constexpr uint32_t kStaticWideAttrs1 = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE;
// Masked with options().cursor.emulatedCursorAttrs, so only those of these three bits the
// connection's emulated attributes carry reach SQL_STATIC_CURSOR_ATTRIBUTES1. For example,
// emulated attributes of SQL_CA1_POSITIONED_UPDATE | SQL_CA1_LOCK_EXCLUSIVE pass only
// SQL_CA1_POSITIONED_UPDATE.
constexpr uint32_t kStaticEmulatedAttrs1 =
    SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE;
// Added to SQL_STATIC_CURSOR_ATTRIBUTES2 as they stand whenever the static cursor is widened, with
// no check against the emulated attributes.
constexpr uint32_t kStaticWideAttrs2 = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT;
// Like kStaticEmulatedAttrs1, these pass into SQL_STATIC_CURSOR_ATTRIBUTES2 only where the
// connection's emulated attributes also carry them.
constexpr uint32_t kStaticEmulatedAttrs2 = SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_SIMULATE_TRY_UNIQUE;
// SQLGetInfo bits the emulation adds.
constexpr uint32_t kFetchBookmark = SQL_FD_FETCH_BOOKMARK;
// Added to SQL_FETCH_DIRECTION only when infoFlags has kBaseInfoStaticCursors, the same flag that
// adds SQL_SO_STATIC to SQL_SCROLL_OPTIONS in the resolver.
constexpr uint32_t kFetchStatic =
    SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE;
// Added to SQL_BOOKMARK_PERSISTENCE when any scrolling cursor emulates bookmarks, and removed
// again by the second switch of getInfoValue when the scroll concurrency cannot change rows.
constexpr uint32_t kBookmarkPersistence = SQL_BP_DELETE | SQL_BP_UPDATE;
// What only a cursor that can change rows offers: left out of the answers
// while the driver's scroll concurrency is read-only, where every change
// through a cursor is refused.
constexpr uint32_t kChangingAttrs1 = SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_BULK_ADD |
                                     SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                                     SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE;
// Cleared from SQL_POS_OPERATIONS under read-only concurrency; SQL_POS_POSITION and
// SQL_POS_REFRESH are kept, since they change no row.
constexpr uint32_t kChangingPosOperations = SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD;

// True when a scroll concurrency lets a cursor change rows.
bool changesRows(int64_t scrollConcurrency) noexcept
{
    // A negative value (the -1 of a failed or non-numeric look-up) counts as changing, so nothing
    // is stripped when the concurrency is unknown. SQL_SCCO_READ_ONLY alone gives false, READ_ONLY
    // | OPT_VALUES gives true, and 0 gives false because no bit is left after the mask.
    return scrollConcurrency < 0 || (static_cast<uint64_t>(scrollConcurrency) & ~uint64_t{SQL_SCCO_READ_ONLY}) != 0;
}

// The info type of today for the two that an older numbering gave.
uint16_t currentInfoType(uint16_t infoType) noexcept
{
    // Applied by getInfoValue and baseGetInfoW before any look-up, so the tables and the resolver
    // only ever see the current number.
    if (infoType == kBaseInfoFileUsageOld)
        return SQL_FILE_USAGE;
    if (infoType == kBaseInfoKeywordsOld)
        return SQL_KEYWORDS;
    return infoType;
}

// A capability word packs several byte-wide sets. For example, for the word 0x030201, lowByte
// gives 0x01, secondByte gives 0x02 and thirdByte gives 0x03; the third byte is read as the
// emulated capabilities.
uint64_t lowByte(uint64_t word) noexcept
{
    return word & 0xFF;
}
uint64_t secondByte(uint64_t word) noexcept
{
    return (word >> 8) & 0xFF;
}
uint64_t thirdByte(uint64_t word) noexcept
{
    return (word >> 16) & 0xFF;
}

// The answer slot is a uint64_t holding either a number or a text pointer; the kind says which one
// it holds, and textOf turns the pointer back.
uint64_t textValue(const char16_t* text) noexcept
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
}

// Only meaningful when the kind is a text; for a number it yields a pointer that must not be read.
const uint16_t* textOf(uint64_t value) noexcept
{
    return reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(value));
}

// A new NUL-terminated copy, or null (out of memory posted).
uint16_t* copyText(const uint16_t* text) noexcept
{
    // The length in UTF-16 units, without the terminator; the copy is (n + 1) * 2 bytes.
    size_t n = strLenOrZeroW(text);
    auto* copy = static_cast<uint16_t*>(ramAlloc((n + 1) * 2));
    // The error is posted here, so callers only return failure and post nothing more.
    if (copy == nullptr) {
        basePostError(kBaseIdxOutOfMemory);
        return nullptr;
    }
    // An empty text skips the copy; the two-byte allocation then holds only the terminator.
    if (n != 0)
        std::memcpy(copy, text, n * 2);
    copy[n] = 0;
    // The caller owns the copy; resolveInfo reports this by setting *allocated, and the holders in
    // getInfoValue and the resolved lambda free it.
    return copy;
}

int16_t clampLength(int64_t length) noexcept
{
    // The ODBC length output is 16 bits wide: a full length of 40000 bytes is reported as 32767.
    // Negative lengths pass through unchanged.
    return static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length);
}

// A number at the width of its kind; numbers are never cut.
void putNumber(uint64_t number, int32_t kind, void* value, int16_t* stringLength) noexcept
{
    // A short is written as 2 bytes; every other numeric kind, limits included, as 4. bufferLength
    // is not consulted, so the caller's buffer must hold the width of the kind.
    if (kind == kBaseInfoShort) {
        auto n = static_cast<uint16_t>(number);
        // A null value buffer still gets the width written to the length output, which lets a
        // caller learn the size first.
        if (value != nullptr)
            std::memcpy(value, &n, sizeof n);
        if (stringLength != nullptr)
            *stringLength = sizeof n;
        return;
    }
    auto n = static_cast<uint32_t>(number);
    if (value != nullptr)
        std::memcpy(value, &n, sizeof n);
    if (stringLength != nullptr)
        *stringLength = sizeof n;
}

// A UTF-16 text with its terminator; the length output is the full length
// in bytes, and a cut is SQL_SUCCESS_WITH_INFO with 01004.
int16_t putWide(const uint16_t* text, void* value, int16_t bufferLength, int16_t* stringLength) noexcept
{
    // UTF-16 text fills whole units: an odd byte count cannot be the
    // buffer of a text answer.
    if (value != nullptr && (bufferLength < 0 || bufferLength % 2 != 0)) {
        // Only checked when there is a buffer to write; with a null value, any length is accepted
        // so a caller can ask the size alone.
        basePostError(kBaseIdxBadLength);
        return SQL_ERROR;
    }
    int64_t full = 0;
    // full receives the untruncated length in bytes even when the text was cut, so a caller can
    // size a second call from it.
    bool cut = baseCopyWideAnswer(text, value, bufferLength, &full);
    if (stringLength != nullptr)
        *stringLength = clampLength(full);
    if (!cut)
        return SQL_SUCCESS;
    // 01004 goes into the diagnostics only when the text did not fit; a text that fits returns
    // plain SQL_SUCCESS.
    basePostWarning(kBaseIdxTruncated);
    return SQL_SUCCESS_WITH_INFO;
}

// The capacity in UTF-16 units of the stack buffers for the driver name and the loaded message
// texts in getInfo and baseGetInfoW.
constexpr size_t kNameUnits = 1024;

}  // namespace

// The base table has no next, so it always ends any chain it is in. The count is narrowed to
// int16_t, so the table must stay under 32768 entries.
const BaseInfoTable kBaseInfoTable = {static_cast<int16_t>(std::size(kBaseEntries)), nullptr, kBaseEntries};

// Each table in the chain is binary-searched, so its entries must be sorted by ascending infoType;
// an entry out of order can go unfound. The first table holding the type wins, so earlier tables
// override later ones.
bool findInfo(const BaseInfoTable* table, uint16_t infoType, uint64_t* value, int32_t* kind) noexcept
{
    for (; table != nullptr; table = table->next) {
        int32_t low = 0;
        int32_t high = table->count - 1;
        while (low <= high) {
            // Counts fit in int16_t, so low + high cannot overflow int32_t.
            int32_t mid = (low + high) / 2;
            const BaseInfoEntry& entry = table->entries[mid];
            // A text entry yields its static text's pointer; any other kind yields its value
            // field, which for a resource entry is the resource id that resolveInfo later loads.
            if (entry.infoType == infoType) {
                *value = entry.kind == kBaseInfoText ? textValue(entry.text) : entry.value;
                *kind = entry.kind;
                return true;
            }
            if (entry.infoType < infoType)
                low = mid + 1;
            else
                high = mid - 1;
        }
    }
    // On a miss, value and kind are left as the caller set them, so callers preset kind to
    // kBaseInfoNotFound.
    return false;
}

void lookupInfo(const BaseInfoTable* table, uint16_t infoType, uint64_t* value, int32_t* kind) noexcept
{
    // The driver's chain is searched first; a null driver table goes straight to the base table.
    if (table != nullptr && findInfo(table, infoType, value, kind))
        return;
    // The base table is skipped when it was the table just searched, so a miss costs one search of
    // it, not two.
    if (table != &kBaseInfoTable && findInfo(&kBaseInfoTable, infoType, value, kind))
        return;
    *kind = kBaseInfoNotFound;
}

// The kind a type will have without asking a connection: first the types answered only by the
// resolver or the driver, which have no base entry, then the base table.
int32_t infoKindOf(uint16_t infoType) noexcept
{
    switch (infoType) {
    case SQL_DATABASE_NAME:
    case SQL_DBMS_VER:
    case SQL_USER_NAME: return kBaseInfoText;
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_TXN_ISOLATION_OPTION: return kBaseInfoInt;
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
    case SQL_MAX_USER_NAME_LEN: return kBaseInfoShort;
    default: break;
    }
    uint64_t value = 0;
    int32_t kind = kBaseInfoNotFound;
    if (!findInfo(&kBaseInfoTable, infoType, &value, &kind))
        return kBaseInfoNotFound;
    // A resource text is a text to the caller.
    return kind == kBaseInfoResource ? kBaseInfoText : kind;
}

// ---- The resolver ---------------------------------------------------------

KaStatus BaseConnection::resolveInfo(uint16_t infoType, uint64_t* value, int32_t* kind, int32_t* allocated) noexcept
{
    *allocated = 0;
    *value = 0;
    *kind = kBaseInfoNotFound;
    // Static texts only: *allocated stays 0, so nothing frees the pointer.
    auto text = [&](const char16_t* t) noexcept {
        *value = textValue(t);
        *kind = kBaseInfoText;
        return KaStatus::success();
    };
    auto number = [&](uint64_t n, int32_t k) noexcept {
        *value = n;
        *kind = k;
        return KaStatus::success();
    };
    // The number another info type resolves to; -1 when it fails or is no
    // number.
    auto resolved = [this](uint16_t other) noexcept -> int64_t {
        // Answers the nested look-up through this same resolver, with its own outputs, so the
        // caller's outputs stay untouched. None of the types asked this way resolves another in
        // turn, so the recursion is one level deep.
        uint64_t v = 0;
        int32_t k = 0;
        int32_t owned = 0;
        KaDiagMark mark;
        const bool failed = resolveInfo(other, &v, &k, &owned).failed();
        // The answer is a number or a text; owned says the look-up made it.
        const RamPtr<uint16_t> made(owned != 0 ? const_cast<uint16_t*>(textOf(v)) : nullptr);
        // A failed look-up only decides which answer applies: its
        // diagnostics are not the caller's.
        while (failed && mark.posted() != 0)
            mark.list()->discardLast();
        // -1 never equals 0, so a failed look-up keeps the table's answer in every case below that
        // tests for 0.
        if (failed || !baseInfoIsNumber(k))
            return -1;
        return static_cast<int64_t>(v);
    };
    switch (infoType) {
    // Points into the connection's own DSN buffer, without a copy; *allocated stays 0, so the
    // pointer is valid only as long as dsnNameW is unchanged.
    case SQL_DATA_SOURCE_NAME:
        *value = textValue(dsnNameW != nullptr ? reinterpret_cast<const char16_t*>(dsnNameW.get()) : u"");
        *kind = kBaseInfoText;
        return KaStatus::success();
    case SQL_SERVER_NAME:
        // Behaviour 1 answers with the server's own text, copied and marked owned; otherwise the
        // switch breaks and the table's empty text is used.
        if (options().serverNameBehavior == 1 && serverNames.serverText() != nullptr) {
            uint16_t* copy = copyText(serverNames.serverText());
            if (copy == nullptr)
                return KaStatus::failure();
            *allocated = 1;
            *value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy));
            *kind = kBaseInfoText;
            return KaStatus::success();
        }
        break;
    case SQL_DATABASE_NAME:
        // Both the workaround and a catalog name length of 0 are needed; -1 from a failed look-up
        // keeps the usual answer.
        if ((options().workarounds & kBaseWaNoDatabaseWithoutCatalogs) != 0 && resolved(SQL_MAX_CATALOG_NAME_LEN) == 0)
            return text(u"");
        break;
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
        // A data source whose procedure names have length 0 has no procedures, so both questions
        // are answered "N" whatever the tables say.
        if (resolved(SQL_MAX_PROCEDURE_NAME_LEN) == 0)
            return text(u"N");
        break;
    case SQL_PROCEDURE_TERM:
        if (resolved(SQL_MAX_PROCEDURE_NAME_LEN) == 0)
            return text(u"");
        break;
    // Length 0 for schema names takes away the schema term; SQL_SCHEMA_USAGE below is zeroed by
    // the same test.
    case SQL_SCHEMA_TERM:
        if (resolved(SQL_MAX_SCHEMA_NAME_LEN) == 0)
            return text(u"");
        break;
    case SQL_SCHEMA_USAGE:
        if (resolved(SQL_MAX_SCHEMA_NAME_LEN) == 0)
            return number(0, kBaseInfoInt);
        break;
    // The separator, term, usage and location of catalogs all fall away together when the catalog
    // name length resolves to 0.
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
        if (resolved(SQL_MAX_CATALOG_NAME_LEN) == 0)
            return text(u"");
        break;
    case SQL_CATALOG_USAGE:
        if (resolved(SQL_MAX_CATALOG_NAME_LEN) == 0)
            return number(0, kBaseInfoInt);
        break;
    case SQL_CATALOG_LOCATION:
        if (resolved(SQL_MAX_CATALOG_NAME_LEN) == 0)
            return number(0, kBaseInfoShort);
        break;
    // The three scrolling cursors' words are combined; the forward-only word is not consulted.
    // No-change locking counts whether native (low byte) or emulated (third byte), exclusive
    // locking only when native, and unlocking comes from the second byte.
    case SQL_LOCK_TYPES: {
        uint64_t locks = 0;
        for (uint64_t word :
             {options().cursor.dynamicCursorOps, options().cursor.keysetCursorOps, options().cursor.staticCursorOps}) {
            if ((lowByte(word) & kBaseCapLockNoChange) != 0 || (thirdByte(word) & kBaseCapLockNoChange) != 0)
                locks |= SQL_LCK_NO_CHANGE;
            if ((lowByte(word) & kBaseCapLockExclusive) != 0)
                locks |= SQL_LCK_EXCLUSIVE;
            if ((secondByte(word) & kCapUnlock) != 0)
                locks |= SQL_LCK_UNLOCK;
        }
        return number(locks, kBaseInfoInt);
    }
    case SQL_POS_OPERATIONS: {
        uint64_t ops = 0;
        for (uint64_t word :
             {options().cursor.staticCursorOps, options().cursor.dynamicCursorOps, options().cursor.keysetCursorOps}) {
            // Native and emulated operations count alike. For example, a static word whose third
            // byte has kBaseCapUpdate adds SQL_POS_UPDATE.
            uint64_t bits = lowByte(word) | thirdByte(word);
            if ((bits & kBaseCapDelete) != 0)
                ops |= SQL_POS_DELETE;
            if ((bits & kBaseCapPosition) != 0)
                ops |= SQL_POS_POSITION;
            if ((bits & kBaseCapUpdate) != 0)
                ops |= SQL_POS_UPDATE;
            if ((bits & kBaseCapAdd) != 0)
                ops |= SQL_POS_ADD;
            if ((bits & kBaseCapRefresh) != 0)
                ops |= SQL_POS_REFRESH;
        }
        // The forward-only cursor contributes only SQL_POS_ADD.
        if (((lowByte(options().cursor.forwardCursorOps) | thirdByte(options().cursor.forwardCursorOps)) &
             kBaseCapAdd) != 0)
            ops |= SQL_POS_ADD;
        // Under read-only concurrency, the update just added is removed again, together with
        // delete and add.
        if (!changesRows(resolved(SQL_SCROLL_CONCURRENCY)))
            ops &= ~uint64_t{kChangingPosOperations};
        return number(ops, kBaseInfoInt);
    }
    case kBaseInfoThreadModel: return number(static_cast<uint64_t>(threadModel), kBaseInfoShort);
    // Answered only while the connection's private info switch is on; otherwise the type is
    // refused as unsupported, rather than looked up.
    case kBaseInfoPrivateFeature:
        if (attrValues.privateInfoEnabled())
            return number(kPrivateFeatureMask, kBaseInfoInt);
        basePostError(kBaseIdxNotSupported);
        return KaStatus::failure();
    // Not in the base table: "Y" only for a positive catalog name length, so 0 and a failed
    // look-up (-1) both give "N".
    case SQL_CATALOG_NAME: {
        int64_t length = resolved(SQL_MAX_CATALOG_NAME_LEN);
        return text(length > 0 ? u"Y" : u"N");
    }
    default: break;
    }

    // The general look-up.
    if ((infoFlags & kBaseInfoAllByDriver) != 0) {
        *kind = kBaseInfoDriver;
    } else if (infoType == SQL_MAX_CATALOG_NAME_LEN && options().useLongQualifiers != 0) {
        // Reached only without kBaseInfoAllByDriver; returning here also puts this length beyond
        // the no-catalogs workaround further down.
        return number(kBaseInfoLongQualifierLength, kBaseInfoShort);
    } else if (infoType == SQL_SCROLL_CONCURRENCY) {
        // Only the driver says what concurrency its cursors offer; the base
        // table's value is no default for it.
        if (!findInfo(driverInfoTable, infoType, value, kind)) {
            // The driver's chain alone is searched. Without an entry, the answer comes from the
            // lock-concurrency flag: READ_ONLY | LOCK with it, READ_ONLY | OPT_VALUES without it.
            bool locks = (infoFlags & kBaseInfoLockConcurrency) != 0;
            return number(locks ? SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK : SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES,
                          kBaseInfoInt);
        }
    } else {
        lookupInfo(driverInfoTable, infoType, value, kind);
    }

    // The driver's hook answers. value and kind are reset first, so a hook that answers nothing
    // leaves the type not found. A text from the hook is marked owned, so the caller's holder
    // releases it.
    if (*kind == kBaseInfoDriver) {
        *kind = kBaseInfoNotFound;
        *value = 0;
        if (driverInfoValue(infoType, value, kind).failed())
            return KaStatus::failure();
        if (*kind == kBaseInfoText)
            *allocated = 1;
    }
    if (*kind == kBaseInfoNotFound) {
        switch (infoType) {
        // The connection's own database name comes first, then the driver's hook; if neither knows
        // it, the answer is an empty text rather than an error.
        case SQL_DATABASE_NAME:
            if (databaseNameW != nullptr)
                return text(reinterpret_cast<const char16_t*>(databaseNameW.get()));
            // The driver may know the database its session works in.
            if (driverInfoValue(infoType, value, kind).failed())
                return KaStatus::failure();
            if (*kind == kBaseInfoText) {
                *allocated = 1;
                return KaStatus::success();
            }
            return text(u"");
        // The user name's maximum length is answered as the schema name's, including any owned
        // text and the caller's allocated flag.
        case SQL_MAX_USER_NAME_LEN: return resolveInfo(SQL_MAX_SCHEMA_NAME_LEN, value, kind, allocated);
        // getInfo answers SQL_USER_NAME on its own path, so this refuses only a request that
        // reaches the resolver without a table answer.
        case SQL_USER_NAME:
            // The user name is read by SQLGetInfo itself, decrypted only
            // into the application's buffer.
            basePostError(kBaseIdxGeneralError);
            return KaStatus::failure();
        default: basePostError(MSG_SQLSTATE_INVALID_INFO_TYPE); return KaStatus::failure();
        }
    }
    // The resource text is loaded into a stack buffer and copied to the heap, so the caller gets
    // an owned text like any other made one. Presetting the first unit gives an empty text if the
    // load writes nothing.
    if (*kind == kBaseInfoResource) {
        uint16_t resource[kBaseResourceTextUnits];
        resource[0] = 0;
        getResourceString(static_cast<uint32_t>(*value), resource);
        uint16_t* copy = copyText(resource);
        if (copy == nullptr)
            return KaStatus::failure();
        *allocated = 1;
        *value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy));
        *kind = kBaseInfoText;
        return KaStatus::success();
    }
    // Applied after the look-up, so it overrides both the tables and the driver's hook.
    if (infoType == SQL_MAX_CATALOG_NAME_LEN && (options().workarounds & kBaseWaNoCatalogs) != 0)
        return number(0, kBaseInfoShort);
    // Only an answer of 0 becomes 1; any other limit is left as it is. getInfoValue adjusts this
    // type again before it reaches the application.
    if (infoType == SQL_MAX_DRIVER_CONNECTIONS && (options().workarounds & kBaseWaSingleConnection) != 0 && *value == 0)
        *value = 1;
    // A pooled connection reports the count of connections its pool holds; if the counts cannot be
    // read, the looked-up value stands.
    if (infoType == SQL_MAX_DRIVER_CONNECTIONS && poolPlace.pooled()) {
        // A pooled connection answers for its pool: the connections it
        // holds.
        BasePoolCounts counts{};
        if (basePoolCountsOf(this, &counts))
            *value = static_cast<uint64_t>(counts.connections);
    }
    // Added to whatever the tables answered, so a driver table need not list static scrolling
    // itself.
    if (infoType == SQL_SCROLL_OPTIONS && (infoFlags & kBaseInfoStaticCursors) != 0)
        *value |= SQL_SO_STATIC;
    return KaStatus::success();
}

// ---- SQLGetInfoW ------------------------------------------------------------

int16_t BaseConnection::getInfoValue(uint16_t infoType, void* value, int16_t bufferLength,
                                     int16_t* stringLength) noexcept
{
    infoType = currentInfoType(infoType);
    uint64_t answer = 0;
    int32_t kind = kBaseInfoNotFound;
    int32_t allocated = 0;
    // The resolver has already posted the diagnostic for any failure.
    if (resolveInfo(infoType, &answer, &kind, &allocated).failed())
        return SQL_ERROR;
    // A text made for this answer may hold a secret: wiped when it goes.
    RamWipedPtr<uint16_t> made;
    // The holder wipes the made text over its byte length and frees it when the function returns,
    // after its contents have been copied out.
    if (allocated != 0) {
        auto* owned = const_cast<uint16_t*>(textOf(answer));
        made.reset(owned, strLenOrZeroW(owned) * 2);
    }
    int16_t rc = SQL_SUCCESS;
    if (baseInfoIsNumber(kind)) {
        // The third bytes are the emulated capabilities of each cursor type, which the emulated
        // lambda turns into SQL_CA1 bits.
        uint64_t keyset = thirdByte(options().cursor.keysetCursorOps);
        uint64_t dynamic = thirdByte(options().cursor.dynamicCursorOps);
        uint64_t stat = thirdByte(options().cursor.staticCursorOps);
        auto emulated = [](uint64_t byte) noexcept {
            uint64_t add = 0;
            if ((byte & kBaseCapUpdate) != 0)
                add |= SQL_CA1_POS_UPDATE;
            if ((byte & kBaseCapDelete) != 0)
                add |= SQL_CA1_POS_DELETE;
            if ((byte & kBaseCapRefresh) != 0)
                add |= SQL_CA1_POS_REFRESH;
            if ((byte & kBaseCapPosition) != 0)
                add |= SQL_CA1_POS_POSITION;
            if ((byte & kBaseCapAdd) != 0)
                add |= SQL_CA1_BULK_ADD;
            if ((byte & kBaseCapLockNoChange) != 0)
                add |= SQL_CA1_LOCK_NO_CHANGE;
            if ((byte & kBaseCapBookmarks) != 0)
                add |= SQL_CA1_BOOKMARK;
            return add;
        };
        // Only the three scrolling cursors count here; the forward-only cursor's bookmarks matter
        // only for SQL_FETCH_DIRECTION.
        bool anyBookmarks = ((keyset | dynamic | stat) & kBaseCapBookmarks) != 0;
        // The scroll concurrency as resolved, -1 when it cannot be.
        auto scrollConcurrency = [this]() noexcept -> int64_t {
            uint64_t v = 0;
            int32_t k = 0;
            int32_t owned = 0;
            const KaDiagMark mark;
            const bool failed = resolveInfo(SQL_SCROLL_CONCURRENCY, &v, &k, &owned).failed();
            // The answer is a number or a text; owned says the look-up made it.
            const RamPtr<uint16_t> made(owned != 0 ? const_cast<uint16_t*>(textOf(v)) : nullptr);
            // A failed look-up only decides which answer applies, so its diagnostics are dropped
            // and it yields -1, which strips nothing.
            if (failed)
                mark.drop();
            return failed || !baseInfoIsNumber(k) ? -1 : static_cast<int64_t>(v);
        };
        // The first switch adds the emulated capabilities and applies the workarounds; the second
        // runs after it, so that the bits just added are stripped too under read-only concurrency.
        switch (infoType) {
        case SQL_KEYSET_CURSOR_ATTRIBUTES1: answer |= emulated(keyset); break;
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES1: answer |= emulated(dynamic); break;
        case SQL_STATIC_CURSOR_ATTRIBUTES1:
            answer |= emulated(stat);
            if ((stat & kCapStaticWide) != 0)
                answer |= kStaticWideAttrs1 | (options().cursor.emulatedCursorAttrs & kStaticEmulatedAttrs1);
            break;
        case SQL_STATIC_CURSOR_ATTRIBUTES2:
            if ((stat & kCapStaticWide) != 0)
                answer |= kStaticWideAttrs2 | (options().cursor.emulatedCursorAttrs & kStaticEmulatedAttrs2);
            break;
        // Only SQL_CA1_BULK_ADD is emulated for the forward-only cursor.
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
            if ((thirdByte(options().cursor.forwardCursorOps) & kBaseCapAdd) != 0)
                answer |= SQL_CA1_BULK_ADD;
            break;
        case SQL_BOOKMARK_PERSISTENCE:
            if (anyBookmarks)
                answer |= kBookmarkPersistence;
            break;
        case SQL_FETCH_DIRECTION:
            if (anyBookmarks || (thirdByte(options().cursor.forwardCursorOps) & kBaseCapBookmarks) != 0)
                answer |= kFetchBookmark;
            if ((infoFlags & kBaseInfoStaticCursors) != 0)
                answer |= kFetchStatic;
            break;
        // 0 means no limit, so this workaround lifts any limit the tables give.
        case SQL_MAX_CONCURRENT_ACTIVITIES:
            if ((options().workarounds2 & kBaseWa2NoActivityLimit) != 0)
                answer = 0;
            break;
        case SQL_MAX_DRIVER_CONNECTIONS:
            // Only an answer of exactly 1 is turned into 0, which means no limit; other limits
            // stay.
            if (answer == 1 && (options().workarounds & (kBaseWaNoConnectionLimit | kBaseWaSingleConnection)) != 0)
                answer = 0;
            break;
        case SQL_CURSOR_COMMIT_BEHAVIOR:
        case SQL_CURSOR_ROLLBACK_BEHAVIOR:
            // Only SQL_CB_DELETE changes; SQL_CB_PRESERVE and SQL_CB_CLOSE pass as they are.
            if ((options().workarounds & kBaseWaKeepPrepared) != 0 && answer == SQL_CB_DELETE)
                answer = SQL_CB_CLOSE;
            break;
        // The table answers this private type only while the switch is on; with it off, the number
        // is refused.
        case kBaseInfoPrivateSwitch:
            if (!attrValues.privateInfoEnabled()) {
                basePostError(kBaseIdxNotSupported);
                return SQL_ERROR;
            }
            break;
        default: break;
        }
        switch (infoType) {
        case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        case SQL_STATIC_CURSOR_ATTRIBUTES1:
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        case SQL_BOOKMARK_PERSISTENCE:
            // For SQL_BOOKMARK_PERSISTENCE, only the delete and update bits go; for the attribute
            // sets, every row-changing bit goes, including the emulated ones added above.
            if (!changesRows(scrollConcurrency()))
                answer &=
                    infoType == SQL_BOOKMARK_PERSISTENCE ? ~uint64_t{kBookmarkPersistence} : ~uint64_t{kChangingAttrs1};
            break;
        default: break;
        }
        // Numbers return SQL_SUCCESS without regard to bufferLength.
        putNumber(answer, kind, value, stringLength);
        return SQL_SUCCESS;
    }

    const uint16_t* text = textOf(answer);
    // Only the exact text "Y" is replaced; any other text, or a null one, passes unchanged.
    if (infoType == SQL_MULT_RESULT_SETS && (options().workarounds2 & kBaseWa2NoMultipleResults) != 0 &&
        text != nullptr && text[0] == u'Y' && text[1] == 0)
        text = reinterpret_cast<const uint16_t*>(u"N");
    // Private texts are the types above the threshold, minus four standard ODBC types that also
    // lie above it and stay UTF-16.
    bool privateText = infoType > kBaseInfoPrivateTextsAbove && infoType != SQL_XOPEN_CLI_YEAR &&
                       infoType != SQL_DESCRIBE_PARAMETER && infoType != SQL_CATALOG_NAME &&
                       infoType != SQL_COLLATION_SEQ;
    // A narrow answer is counted in bytes of the application's code page, so an odd buffer length
    // is accepted here; only a negative one is refused.
    if (privateText && (infoFlags & kBaseInfoPrivateTextsNarrow) != 0) {
        if (value != nullptr && bufferLength < 0) {
            rc = SQL_ERROR;
            basePostError(kBaseIdxBadLength);
        } else {
            int64_t produced = 0;
            int32_t truncated = 0;
            // The source length is in bytes (units * 2). With a null buffer, the capacity passed
            // is 0, so only the length is measured.
            if (baseConvertTextToBuffer(kCodePageUtf16LE, text, static_cast<int64_t>(strLenOrZeroW(text)) * 2,
                                        appCodePage, value, value != nullptr ? bufferLength : 0, 1, &produced,
                                        &truncated, &icuCache)
                    .failed()) {
                rc = SQL_ERROR;
            } else {
                if (stringLength != nullptr)
                    *stringLength = clampLength(produced);
                // 01004 is posted only when a buffer was given; a measuring call with a null
                // buffer returns plain SQL_SUCCESS.
                if (truncated != 0 && value != nullptr) {
                    basePostWarning(kBaseIdxTruncated);
                    rc = SQL_SUCCESS_WITH_INFO;
                }
            }
        }
    } else {
        rc = putWide(text, value, bufferLength, stringLength);
    }
    return rc;
}

int16_t BaseConnection::getInfo(uint16_t infoType, void* value, int16_t bufferLength, int16_t* stringLength) noexcept
{
    // The driver's name comes from the library the connection runs in, not from any table, through
    // the same UTF-16 output as other texts.
    if (infoType == SQL_DRIVER_NAME) {
        uint16_t name[kNameUnits];
        name[0] = 0;
        if (driverLibraryName(name, kNameUnits).failed())
            return SQL_ERROR;
        return putWide(name, value, bufferLength, stringLength);
    }
    // The backquote workaround overrides the table's quote character before any look-up.
    if (infoType == SQL_IDENTIFIER_QUOTE_CHAR && (options().workarounds2 & kBaseWa2BackQuote) != 0)
        return putWide(reinterpret_cast<const uint16_t*>(u"`"), value, bufferLength, stringLength);
    if (infoType != SQL_USER_NAME)
        return getInfoValue(infoType, value, bufferLength, stringLength);
    // The tables only decide whether the driver's hook answers; any other table answer is ignored
    // and the credentials are used.
    uint64_t answer = 0;
    int32_t kind = kBaseInfoNotFound;
    lookupInfo(driverInfoTable, infoType, &answer, &kind);
    if (kind == kBaseInfoDriver) {
        answer = 0;
        kind = kBaseInfoNotFound;
        if (driverInfoValue(infoType, &answer, &kind).failed())
            return SQL_ERROR;
        auto* text = const_cast<uint16_t*>(textOf(answer));
        // The hook must produce a non-null text; a number or nothing is a general error, not an
        // empty name.
        if (kind != kBaseInfoText || text == nullptr) {
            basePostError(kBaseIdxGeneralError);
            return SQL_ERROR;
        }
        // The hook's text is wiped and freed when getInfo returns, after the copy into the
        // application's buffer.
        RamWipedPtr<uint16_t> name(text, strLenOrZeroW(text) * 2);
        return putWide(name.get(), value, bufferLength, stringLength);
    }
    // Decrypted only for the copy into the application's buffer; the
    // holder wipes it when it goes.
    KaMemoryBuffer plain;
    plain.state = KA_MEMBUF_PLAIN;
    // Decrypts only when an encrypted user id is stored; without one, the answer is an empty text
    // and nothing is decrypted.
    if (credentials.encryptedUserId().length != 0 && credentials.getUserId(plain).failed())
        return SQL_ERROR;
    const uint16_t* name =
        credentials.encryptedUserId().length != 0 ? plain.data : reinterpret_cast<const uint16_t*>(u"");
    return putWide(name, value, bufferLength, stringLength);
}

// The default hook answers nothing: kind keeps the kBaseInfoNotFound its callers set, so types
// marked for the driver end as invalid, except the database name, which becomes an empty text.
KaStatus BaseConnectionHooks::driverInfoValue(uint16_t infoType, uint64_t* value, int32_t* kind) noexcept
{
    return KaStatus::success();
}

// ---- Before a physical connection exists -------------------------------------

int16_t baseGetInfoW(uint16_t infoType, void* value, int16_t bufferLength, int16_t* stringLength) noexcept
{
    // Without a connection, only the base table is consulted: none of the resolver's overrides,
    // workarounds or emulated bits apply.
    infoType = currentInfoType(infoType);
    uint64_t answer = 0;
    int32_t kind = kBaseInfoNotFound;
    // With the base table as the only argument, lookupInfo searches it once.
    lookupInfo(&kBaseInfoTable, infoType, &answer, &kind);
    if (baseInfoIsNumber(kind)) {
        putNumber(answer, kind, value, stringLength);
        return SQL_SUCCESS;
    }
    uint16_t text[kNameUnits];
    text[0] = 0;
    if (kind == kBaseInfoText) {
        return putWide(textOf(answer), value, bufferLength, stringLength);
    } else if (kind == kBaseInfoResource) {
        // Resource texts are loaded here by errLoadMessageW into the stack buffer rather than
        // through getResourceString.
        errLoadMessageW(text, kNameUnits, static_cast<uint16_t>(answer));
    } else if (infoType == SQL_DRIVER_NAME) {
        // When no connection can give it.
        if (baseDriverFileName(text, kNameUnits).failed())
            return SQL_ERROR;
    } else if (infoType != SQL_DATA_SOURCE_NAME && infoType != SQL_DATABASE_NAME && infoType != SQL_USER_NAME) {
        // Nothing is known of this info type: refused as after a
        // connect, rather than answered with an empty text.
        basePostError(MSG_SQLSTATE_INVALID_INFO_TYPE);
        // The data source, database and user names fall through with the empty buffer, so before a
        // connect they answer an empty text.
        return SQL_ERROR;
    }
    return putWide(text, value, bufferLength, stringLength);
}
