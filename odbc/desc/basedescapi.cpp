// The descriptor ODBC functions of BaseDescriptor: SQLGetDescField,
// SQLSetDescField, SQLGetDescRec, SQLSetDescRec, SQLCopyDesc and the check
// SQLFreeHandle asks. Which fields each kind (application, IPD, IRD) reads
// and sets, and the consistency ODBC asks of them.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "foundation/kaerror.h"
#include "convert/basecvt.h"
#include "convert/basestring.h"
#include "convert/sqltypes.h"
#include "convert/workarounds.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "odbc/connection/baseconn.h"
#include "odbc/desc/basedesc.h"
#include "odbc/desc/basedescribe.h"
#include "odbc/desc/basedescface.h"
#include "odbc/core/basestmterr.h"

namespace {

enum class Kind { App, Ipd, Ird };

// An IRD is recognised by isIRD before implementation is looked at, so a descriptor with both
// flags counts as an IRD. One with neither flag is an application descriptor, and each field
// switch below branches on the result.
Kind kindOf(const BaseDescriptor* d) noexcept
{
    if (d->isIRD != 0)
        return Kind::Ird;
    return d->implementation != 0 ? Kind::Ipd : Kind::App;
}

// Kind masks of the field tables.
constexpr unsigned kA = 1;
constexpr unsigned kP = 2;
constexpr unsigned kR = 4;

// Maps a Kind to its single mask bit so that a set of allowed kinds is tested with one AND. For
// example, kP | kR accepts IPD and IRD records and refuses application ones.
unsigned bit(Kind k) noexcept
{
    return k == Kind::App ? kA : k == Kind::Ipd ? kP : kR;
}

// Counts 16-bit units up to the terminator, so a surrogate pair counts as two. A null text counts
// as zero, which lets callers pass a name that was never set.
size_t textUnits(const uint16_t* text) noexcept
{
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// A text into a buffer counted in bytes: the full length is reported, and a
// text that does not fit is cut to whole characters (never half a surrogate
// pair) with its terminator and 01004. Nothing is written past the buffer.
void putTextBytes(const uint16_t* text, void* buffer, int32_t bufferLength, int32_t* lengthOut) noexcept
{
    // The length goes out in bytes, two per unit, before the buffer is looked at, so a caller
    // passing a null buffer or a zero length still learns the size it needs.
    const size_t units = textUnits(text);
    if (lengthOut != nullptr)
        *lengthOut = static_cast<int32_t>(units * 2);
    if (buffer == nullptr || bufferLength <= 0)
        return;
    auto* out = static_cast<uint16_t*>(buffer);
    // An odd byte count drops its last byte: bufferLength 7 gives room 3, which is two units and
    // the terminator.
    const size_t room = static_cast<size_t>(bufferLength) / 2;  // whole characters, terminator included
    // The whole text plus its terminator fits only when room exceeds units: 4 units need room 5,
    // that is bufferLength of at least 10.
    if (room > units) {
        if (units > 0)
            std::memcpy(out, text, units * 2);
        out[units] = 0;
        return;
    }
    // The truncation warning is posted even when room is zero and nothing at all is written.
    basePostWarning(kBaseIdxTruncated);
    if (room == 0)
        return;  // not even a terminator fits
    // Worked case: a 5-unit text and bufferLength 8 give room 4 and keep 3. If text[2] is a high
    // surrogate, keep drops to 2 so the pair is not split, and the terminator goes to out[2].
    size_t keep = room - 1;
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
        --keep;
    if (keep > 0)
        std::memcpy(out, text, keep * 2);
    out[keep] = 0;
}

// SQL_DESC_TYPE reports the verbose type: the concise date-time types fold to SQL_DATETIME and the
// concise interval types to SQL_INTERVAL. This relies on each family being a contiguous range of
// ODBC constants; every other type is reported as is.
int16_t reportedType(int16_t concise) noexcept
{
    if (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP)
        return SQL_DATETIME;
    if (concise >= SQL_INTERVAL_YEAR && concise <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return SQL_INTERVAL;
    return concise;
}

// Character and binary types both count, as the driver's type-fact table gives them; these are the
// types whose length and octet length carry a size.
bool charLike(int16_t t) noexcept
{
    const BaseSqlTypeFacts& facts = baseSqlTypeFacts(t);
    return facts.character || facts.binary;
}

// The concise type a verbose type and interval code stand for; the verbose
// type back when the concise one is given.
void applyType(BaseRecord* r, int16_t type, bool application) noexcept
{
    // setConciseType runs first; the branches below then overwrite either conciseType or
    // intervalCode, so that the concise type and the code always agree afterwards.
    r->setConciseType(type);
    if (type == SQL_DATETIME) {
        // A verbose SQL_DATETIME resolves through the current code. Any code other than date or
        // time, including an unset one, yields a timestamp.
        r->conciseType = r->intervalCode == SQL_CODE_DATE   ? SQL_TYPE_DATE
                         : r->intervalCode == SQL_CODE_TIME ? SQL_TYPE_TIME
                                                            : SQL_TYPE_TIMESTAMP;
    } else if (type == SQL_INTERVAL) {
        // Codes 1 to 13 map onto the concise interval types 101 to 113, for example
        // SQL_CODE_DAY_TO_HOUR (8) to SQL_INTERVAL_DAY_TO_HOUR (108). Any other code falls back to
        // SQL_INTERVAL_YEAR.
        r->conciseType = static_cast<int16_t>(r->intervalCode >= 1 && r->intervalCode <= 13 ? 100 + r->intervalCode
                                                                                            : SQL_INTERVAL_YEAR);
    } else if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) {
        // This is the reverse mapping for a concise type: SQL_TYPE_TIME (92) sets code 2, which is
        // SQL_CODE_TIME.
        r->intervalCode = static_cast<int16_t>(type - SQL_TYPE_DATE + 1);
    } else if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        // For example, SQL_INTERVAL_MINUTE_TO_SECOND (113) sets code 13.
        r->intervalCode = static_cast<int16_t>(type - 100);
    } else if (type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR) {
        // Setting a character type resets length to 1 and precision to 0, the ODBC defaults for
        // such a type. Binary types are left unchanged.
        r->length = 1;
        r->precision = 0;
    }
    // appConciseType is what getDescField and getDescRec report for application records, so it
    // mirrors conciseType only when the record belongs to an application descriptor.
    if (application)
        r->appConciseType = r->conciseType;
}

// An IPD record takes only an SQL type the driver can send a value as; the
// verbose date-time and interval types stand for such a type. A failure
// with the diagnostic posted.
KaStatus checkParamType(int16_t recNumber, int16_t type, bool concise = false) noexcept
{
    // When the type arrives through SQL_DESC_CONCISE_TYPE, the verbose SQL_DATETIME and
    // SQL_INTERVAL are refused, because they are not concise types.
    if ((!concise && (type == SQL_DATETIME || type == SQL_INTERVAL)) || baseIsParamConciseType(type))
        return KaStatus::success();
    basePostErrorMsg(MSG_SQLSTATE_INVALID_SQL_DATA_TYPE, MSG_IPD_SQL_TYPE_UNKNOWN)
        ->addParamSigned(recNumber)
        ->addParamSigned(type);
    return KaStatus::failure();
}

// The date-time or interval code of a verbose type must name one of its
// concise types: a failure with HY021 posted. Any code goes with the other
// types, which do not read it.
KaStatus checkTypeCode(int16_t recNumber, int16_t verbose, int16_t code) noexcept
{
    // This is the highest legal code for each verbose type. It is 0 for all other types, which
    // lets any code pass.
    const int16_t highest = verbose == SQL_DATETIME   ? SQL_CODE_TIMESTAMP
                            : verbose == SQL_INTERVAL ? SQL_CODE_MINUTE_TO_SECOND
                                                      : 0;
    // For example, SQL_DATETIME with code 4 fails, since SQL_CODE_TIMESTAMP (3) is the highest
    // date-time code; code 0 fails for both verbose types.
    if (highest == 0 || (code >= 1 && code <= highest))
        return KaStatus::success();
    basePostErrorMsg(MSG_SQLSTATE_INCONSISTENT_DESCRIPTOR, MSG_DESC_TYPE_CODE_INVALID)
        ->addParamSigned(recNumber)
        ->addParamSigned(code)
        ->addParamSigned(verbose);
    return KaStatus::failure();
}

// Writes exactly sizeof(T) bytes whatever buffer length the caller gave, so the width of each
// field is fixed by the T chosen at the call. A null target is skipped.
template <class T>
void put(void* value, T v) noexcept
{
    if (value != nullptr)
        std::memcpy(value, &v, sizeof v);
}

// These fields belong to the descriptor rather than to a record; both getDescField and
// setDescField accept them only with record number 0.
bool isHeaderField(int16_t field) noexcept
{
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE: return true;
    default: return false;
    }
}

// The most digits every value of SQL_NUMERIC_STRUCT's 16-byte mantissa
// holds; a 39th digit fits only some values.
constexpr int16_t kMaxNumericCPrecision = kBaseNumericMaxDigits - 1;
// Fractions of a second go down to nanoseconds; an interval's leading field
// is an SQLUINTEGER, whose every 9-digit value fits.
constexpr int16_t kMaxSecondsPrecision = 9;
constexpr int64_t kMaxLeadingPrecision = 9;

// Character, binary, default and the two no-terminator types have no fixed size. Every other C
// type accepted here is one that baseFixedCTypeSize gives a size for.
bool knownCType(int16_t c) noexcept
{
    return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_DEFAULT || c == kBaseCCharNoTerm ||
           c == kBaseCWCharNoTerm || baseFixedCTypeSize(c) != 0;
}

// These are the C types that carry fractional seconds; for them the precision field is the seconds
// precision and must lie in 0 to 9.
bool hasSeconds(int16_t c) noexcept
{
    switch (c) {
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
    case SQL_C_INTERVAL_SECOND:
    case SQL_C_INTERVAL_DAY_TO_SECOND:
    case SQL_C_INTERVAL_HOUR_TO_SECOND:
    case SQL_C_INTERVAL_MINUTE_TO_SECOND: return true;
    default: return false;
    }
}

// Whether an application record describes a buffer the driver can fill or
// read: a C type it knows, the datetime or interval code of that type, and
// the precision, scale, leading precision and buffer length the type takes.
// Precision and scale of SQL_C_NUMERIC count only once the application set
// them; until then conversions choose their own.
bool applicationRecordConsistent(const BaseRecord& r) noexcept
{
    // The check reads conciseType. For application records applyType keeps appConciseType equal to
    // it.
    const int16_t c = r.conciseType;
    if (!knownCType(c))
        return false;
    // A date-time C type needs its own code: SQL_C_TYPE_TIMESTAMP (93) needs intervalCode 3, and a
    // stale code 1 makes the record inconsistent.
    if (c >= SQL_C_TYPE_DATE && c <= SQL_C_TYPE_TIMESTAMP && r.intervalCode != c - SQL_C_TYPE_DATE + 1)
        return false;
    // The interval code is nonzero only for interval C types. Such a record needs that exact code
    // and a leading precision from 1 to 9.
    const int32_t interval = baseIntervalCodeOfCType(c);
    if (interval != 0 &&
        (r.intervalCode != interval || r.intervalPrecision < 1 || r.intervalPrecision > kMaxLeadingPrecision))
        return false;
    if (hasSeconds(c) && (r.precision < 0 || r.precision > kMaxSecondsPrecision))
        return false;
    if (c == SQL_C_NUMERIC) {
        // The set-flags live only on BaseAXDRecord; a record of another class counts as having set
        // neither.
        const auto* ax = dynamic_cast<const BaseAXDRecord*>(&r);
        const bool precisionSet = ax != nullptr && ax->precisionSet != 0;
        const bool scaleSet = ax != nullptr && ax->scaleSet != 0;
        if (precisionSet && (r.precision < 1 || r.precision > kMaxNumericCPrecision))
            return false;
        // Scale is bounded by the precision the application set, or else by kMaxNumericCPrecision.
        // For example, precision 10 with scale 12 is refused, while scale 12 with no precision set
        // passes.
        const int16_t upTo = precisionSet ? r.precision : kMaxNumericCPrecision;
        if (scaleSet && (r.scale < 0 || r.scale > upTo))
            return false;
    }
    // Text and bytes go into a buffer whose length the octet length gives.
    if (baseFixedCTypeSize(c) == 0 && c != SQL_C_DEFAULT && r.octetLength < 0)
        return false;
    return true;
}

// The fields of an application record that SQLSetDescRec changes, so that a
// record found inconsistent is put back as it was.
struct AppRecordFields {
    // The snapshot reads the set-flags only from a BaseAXDRecord. Otherwise they stay 0, and
    // restore writes them back only to such a record.
    explicit AppRecordFields(const BaseRecord& r) noexcept
        : conciseType(r.conciseType), appConciseType(r.appConciseType), intervalCode(r.intervalCode), length(r.length),
          octetLength(r.octetLength), precision(r.precision), scale(r.scale)
    {
        if (const auto* ax = dynamic_cast<const BaseAXDRecord*>(&r); ax != nullptr) {
            precisionSet = ax->precisionSet;
            scaleSet = ax->scaleSet;
        }
    }
    // Data, octet-length and indicator pointers are left out of the snapshot, because setDescRec
    // assigns them only after the consistency check passes.
    void restore(BaseRecord& r) const noexcept
    {
        r.conciseType = conciseType;
        r.appConciseType = appConciseType;
        r.intervalCode = intervalCode;
        r.length = length;
        r.octetLength = octetLength;
        r.precision = precision;
        r.scale = scale;
        if (auto* ax = dynamic_cast<BaseAXDRecord*>(&r); ax != nullptr) {
            ax->precisionSet = precisionSet;
            ax->scaleSet = scaleSet;
        }
    }
    int16_t conciseType;
    int16_t appConciseType;
    int16_t intervalCode;
    uint64_t length;
    int64_t octetLength;
    int16_t precision;
    int16_t scale;
    uint32_t precisionSet = 0;
    uint32_t scaleSet = 0;
};

}  // namespace

// Record recNumber of a descriptor being read; null after the diagnostic.
static BaseRecord* recordToRead(const BaseDescriptor* d, int16_t recNumber) noexcept
{
    // A null record is reported with the bad-index diagnostic. Callers then return SQL_ERROR
    // without posting again.
    BaseRecord* r = d->record(recNumber);
    if (r == nullptr)
        basePostError(kBaseIdxBadDescIndex);
    return r;
}

// Record recNumber of a descriptor being set, made (with the records below
// it) when the descriptor does not reach it yet; null after the diagnostic.
static BaseRecord* recordToSet(BaseDescriptor* d, int16_t recNumber) noexcept
{
    // The descriptor only grows here: a number at or below count reuses the existing record. Any
    // setRecordCount failure is reported as out of memory.
    if (recNumber > d->count() && d->setRecordCount(recNumber).failed()) {
        basePostError(kBaseIdxOutOfMemory);
        return nullptr;
    }
    return recordToRead(d, recNumber);
}

// An IRD describes its statement's result first; a failure after posting.
static KaStatus describeIrd(BaseDescriptor* d) noexcept
{
    // An IRD whose statement is missing, or is only allocated, has no result to describe.
    BaseStatement* stmt = d->statement;
    if (stmt == nullptr || baseDescStatementState(stmt) == BaseStmtState::allocated) {
        basePostError(MSG_SQLSTATE_STATEMENT_NOT_PREPARED);
        return KaStatus::failure();
    }
    // The column count is discarded; only the status of having the statement describe its result
    // matters.
    uint16_t columns = 0;
    return baseDescStatementColumns(stmt, &columns);
}

int16_t BaseDescriptor::copyDesc(BaseDescriptor* source) noexcept
{
    // A target IRD is refused before the source is examined.
    if (isIRD != 0) {
        basePostError(MSG_SQLSTATE_CANNOT_MODIFY_IRD);
        return SQL_ERROR;
    }
    if (source == nullptr) {
        basePostError(kBaseIdxNullPointer);
        return SQL_ERROR;
    }
    // A source IRD is described before the self-copy shortcut, so a failure to describe it is
    // reported even then.
    if (source->isIRD != 0 && describeIrd(source).failed())
        return SQL_ERROR;
    if (source == this)
        return SQL_SUCCESS;
    // copyFrom does the record copying; a failure there returns SQL_ERROR without a diagnostic
    // posted in this method.
    if (copyFrom(*source).failed())
        return SQL_ERROR;
    // As with every record change below, a changed application descriptor calls freeValidated.
    if (auto* axd = dynamic_cast<BaseAXD*>(this); axd != nullptr)
        axd->freeValidated();
    return SQL_SUCCESS;
}

int16_t BaseDescriptor::freeCheck() noexcept
{
    // A descriptor the application allocated may be freed, and 0 is SQL_SUCCESS. An automatic one
    // is refused with HY017.
    if (autoAllocated == 0)
        return 0;
    // A statement's own descriptors go with the statement.
    basePostErrorMsg(kBaseIdxGeneralError, MSG_AUTOMATIC_DESCRIPTOR)->setSqlstate("HY017");
    return SQL_ERROR;
}

int16_t BaseDescriptor::getDescField(int16_t recNumber, int16_t field, void* value, int32_t bufferLength,
                                     int32_t* stringLength) noexcept
{
    const Kind kind = kindOf(this);
    // An IRD is described before anything is read, so even the count reflects the current result;
    // a failure stops here.
    if (kind == Kind::Ird && describeIrd(this).failed())
        return SQL_ERROR;
    if (recNumber < 0) {
        basePostError(kBaseIdxBadDescIndex);
        return SQL_ERROR;
    }
    // SQL_DESC_ALLOC_TYPE is answered for any non-negative record number, before the count and
    // header checks.
    if (field == SQL_DESC_ALLOC_TYPE) {
        put<int16_t>(value, autoAllocated != 0 ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
        return SQL_SUCCESS;
    }
    // Past the last record the answer is SQL_NO_DATA with no diagnostic.
    if (recNumber > count())
        return SQL_NO_DATA;
    // The array and binding header fields exist only on a BaseAXD; on any other descriptor they
    // fall through to the bad-field error.
    auto* axd = dynamic_cast<BaseAXD*>(this);
    if (isHeaderField(field)) {
        if (recNumber != 0) {
            basePostError(kBaseIdxBadDescIndex);
            return SQL_ERROR;
        }
        switch (field) {
        // The count is written as a 16-bit value.
        case SQL_DESC_COUNT: put<int16_t>(value, static_cast<int16_t>(count())); return SQL_SUCCESS;
        case SQL_DESC_ARRAY_STATUS_PTR: put<void*>(value, arrayStatusPtr); return SQL_SUCCESS;
        case SQL_DESC_ARRAY_SIZE:
            if (axd == nullptr)
                break;
            put<SQLULEN>(value, static_cast<SQLULEN>(axd->arraySize));
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (axd == nullptr)
                break;
            put<void*>(value, axd->bindOffsetPtr);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            if (axd == nullptr)
                break;
            put<int32_t>(value, static_cast<int32_t>(axd->bindType));
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            // The rows-processed pointer belongs to implementation descriptors only.
            if (kind == Kind::App)
                break;
            put<void*>(value, rowsProcessedPtr);
            return SQL_SUCCESS;
        default: break;
        }
        basePostError(kBaseIdxBadDescField);
        return SQL_ERROR;
    }
    BaseRecord* r = recordToRead(this, recNumber);
    if (r == nullptr)
        return SQL_ERROR;
    auto* ixd = dynamic_cast<BaseIXDRecord*>(r);
    auto* ird = dynamic_cast<BaseIRDRecord*>(r);
    auto* ipd = dynamic_cast<BaseIPDRecord*>(r);
    auto* ax = dynamic_cast<BaseAXDRecord*>(r);
    // Application records report the type the application set; implementation records report the
    // type they describe.
    const int16_t concise = kind == Kind::App ? r->appConciseType : r->conciseType;
    const unsigned k = bit(kind);
    auto allowed = [k](unsigned mask) { return (mask & k) != 0; };
    // A negative buffer length is refused before any write. A zero length, or a null buffer, only
    // reports the byte length.
    auto text = [&](const uint16_t* t) {
        if (bufferLength < 0) {
            basePostError(kBaseIdxBadLength);
            return SQL_ERROR;
        }
        putTextBytes(t, value, bufferLength, stringLength);
        return SQL_SUCCESS;
    };
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: put<int16_t>(value, concise); return SQL_SUCCESS;
    case SQL_DESC_TYPE: put<int16_t>(value, reportedType(concise)); return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_CODE: put<int16_t>(value, r->intervalCode); return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        put<int32_t>(value, static_cast<int32_t>(r->intervalPrecision));
        return SQL_SUCCESS;
    case SQL_DESC_NUM_PREC_RADIX: put<int32_t>(value, static_cast<int32_t>(r->numPrecRadix())); return SQL_SUCCESS;
    case SQL_DESC_NULLABLE: put<int16_t>(value, r->nullable); return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH: put<SQLLEN>(value, r->octetLength); return SQL_SUCCESS;
    // An IPD reports appPrecision and appScale, the values setDescField stores beside precision
    // and scale.
    case SQL_DESC_PRECISION: put<int16_t>(value, ipd != nullptr ? ipd->appPrecision : r->precision); return SQL_SUCCESS;
    case SQL_DESC_SCALE: put<int16_t>(value, ipd != nullptr ? ipd->appScale : r->scale); return SQL_SUCCESS;
    case SQL_DESC_LENGTH: {
        // Character and binary types report their length field, SQL_BIT reports 1, date-time and
        // interval types report their display size, and all others report 0. The choice reads
        // conciseType, not the application's type.
        SQLULEN length = 0;
        if (charLike(r->conciseType))
            length = r->length;
        else if (r->conciseType == SQL_BIT)
            length = 1;
        else if (reportedType(r->conciseType) != r->conciseType)
            length = static_cast<SQLULEN>(r->displaySize());
        put<SQLULEN>(value, length);
        return SQL_SUCCESS;
    }
    case SQL_DESC_NAME: {
        const uint16_t* n = r->name;
        // An IRD column with an empty name falls back to its base column name.
        if (ird != nullptr && (n == nullptr || n[0] == 0))
            n = ird->baseColumnName;
        uint16_t made[8] = {};
        // With the workaround on, an IRD column still nameless gets "C" followed by its number,
        // for example column 3 becomes "C3". made holds 7 characters plus the terminator, enough
        // for "C32767".
        if (ird != nullptr && textUnits(n) == 0 && connection != nullptr &&
            (connection->options().workarounds & kBaseWaNameUnnamedColumns) != 0) {
            // "C" and the column number, for applications that need a name.
            char digits[8] = {};
            const int len = std::snprintf(digits, sizeof digits, "C%d", static_cast<int>(recNumber));
            for (int i = 0; i < len && i < 7; ++i)
                made[i] = static_cast<uint16_t>(digits[i]);
            n = made;
        }
        return text(n);
    }
    default: break;
    }
    // The buffer pointer fields are answered only for application records of the BaseAXDRecord
    // class.
    if (kind == Kind::App && ax != nullptr) {
        switch (field) {
        case SQL_DESC_DATA_PTR: put<void*>(value, ax->dataPtr); return SQL_SUCCESS;
        case SQL_DESC_INDICATOR_PTR: put<void*>(value, ax->indicatorPtr); return SQL_SUCCESS;
        case SQL_DESC_OCTET_LENGTH_PTR: put<void*>(value, ax->octetLengthPtr); return SQL_SUCCESS;
        default: break;
        }
    }
    // These fields are served to IPD and IRD records only. Fixed precision and row version are
    // always reported false.
    if (ixd != nullptr && allowed(kP | kR)) {
        switch (field) {
        case SQL_DESC_UNSIGNED: put<int16_t>(value, r->isUnsigned() ? SQL_TRUE : SQL_FALSE); return SQL_SUCCESS;
        case SQL_DESC_FIXED_PREC_SCALE: put<int16_t>(value, SQL_FALSE); return SQL_SUCCESS;
        // Case sensitivity follows charLike, so binary columns also report true.
        case SQL_DESC_CASE_SENSITIVE: put<int32_t>(value, charLike(r->conciseType)); return SQL_SUCCESS;
        case SQL_DESC_ROWVER: put<int16_t>(value, SQL_FALSE); return SQL_SUCCESS;
        case SQL_DESC_TYPE_NAME: return text(ixd->typeInfo != nullptr ? ixd->typeInfo->typeName : nullptr);
        case SQL_DESC_LOCAL_TYPE_NAME: return text(ixd->typeInfo != nullptr ? ixd->typeInfo->typeName : nullptr);
        case SQL_DESC_UNNAMED:
            // SQL_UNNAMED is reported only when the name is empty and, for an IRD record, the base
            // column name is empty too.
            put<int16_t>(value, textUnits(r->name) == 0 && (ird == nullptr || textUnits(ird->baseColumnName) == 0)
                                    ? SQL_UNNAMED
                                    : SQL_NAMED);
            return SQL_SUCCESS;
        default: break;
        }
    }
    // This is the parameter type as the application last set it.
    if (ipd != nullptr && field == SQL_DESC_PARAMETER_TYPE) {
        put<int16_t>(value, ipd->appParamType);
        return SQL_SUCCESS;
    }
    if (ird != nullptr) {
        switch (field) {
        case SQL_DESC_DISPLAY_SIZE: put<SQLLEN>(value, r->displaySize()); return SQL_SUCCESS;
        case SQL_DESC_UPDATABLE: put<int16_t>(value, ird->updatable); return SQL_SUCCESS;
        case SQL_DESC_AUTO_UNIQUE_VALUE: put<int32_t>(value, SQL_FALSE); return SQL_SUCCESS;
        case SQL_DESC_SEARCHABLE: put<int16_t>(value, ird->searchable); return SQL_SUCCESS;
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME: return text(ird->tableName);
        case SQL_DESC_SCHEMA_NAME: return text(ird->schemaName);
        case SQL_DESC_CATALOG_NAME: return text(ird->catalogName);
        // An empty label falls back to the record's name.
        case SQL_DESC_LABEL: return text(textUnits(ird->label) != 0 ? ird->label : ird->name);
        case SQL_DESC_BASE_COLUMN_NAME: return text(ird->baseColumnName);
        case SQL_DESC_LITERAL_PREFIX: return text(ird->typeInfo != nullptr ? ird->typeInfo->literalPrefix : nullptr);
        case SQL_DESC_LITERAL_SUFFIX: return text(ird->typeInfo != nullptr ? ird->typeInfo->literalSuffix : nullptr);
        case SQL_DESC_MAXIMUM_SCALE:
            put<int16_t>(value, ird->typeInfo != nullptr ? ird->typeInfo->maximumScale : 0);
            return SQL_SUCCESS;
        case SQL_DESC_MINIMUM_SCALE:
            put<int16_t>(value, ird->typeInfo != nullptr ? ird->typeInfo->minimumScale : 0);
            return SQL_SUCCESS;
        default: break;
        }
        // The fields the framework does not keep are the driver's to
        // answer, as SQLColAttribute asks it; text goes to the buffer, a
        // number into the buffer itself.
        if (statement != nullptr) {
            // A number is written at the width the buffer length names (2 or
            // 4 bytes), else as an SQLLEN, so that a short buffer is never
            // overrun.
            constexpr int64_t kNoNumber = INT64_MIN;
            // Left at kNoNumber, the value means the driver answered with text through out, so
            // nothing more is written.
            int64_t number = kNoNumber;
            BaseOutString out(value, bufferLength, stringLength, stringLength, 2);
            if (baseDescStatementColAttribute(statement, static_cast<uint16_t>(recNumber), static_cast<uint16_t>(field),
                                              &out, &number)
                    .failed())
                return SQL_ERROR;
            if (number != kNoNumber && value != nullptr) {
                // Buffer length 2 or 4 writes that many bytes of the number and reports that
                // width; any other length, 0 included, writes 8 bytes.
                const int32_t width = bufferLength == 2 || bufferLength == 4 ? bufferLength : 8;
                std::memcpy(value, &number, static_cast<size_t>(width));
                if (stringLength != nullptr)
                    *stringLength = width;
            }
            return SQL_SUCCESS;
        }
    }
    // No branch answered this field for this kind of record.
    basePostError(kBaseIdxBadDescField);
    return SQL_ERROR;
}

int16_t BaseDescriptor::getDescRec(int16_t recNumber, uint16_t* name, int16_t bufferLength, int16_t* nameLength,
                                   int16_t* type, int16_t* subType, int64_t* length, int16_t* precision, int16_t* scale,
                                   int16_t* nullable) noexcept
{
    const Kind kind = kindOf(this);
    if (kind == Kind::Ird && describeIrd(this).failed())
        return SQL_ERROR;
    if (recNumber < 0) {
        basePostError(kBaseIdxBadDescIndex);
        return SQL_ERROR;
    }
    // Past the last record there is nothing to read: applications loop
    // over the records until SQL_NO_DATA.
    if (recNumber > count())
        return SQL_NO_DATA;
    BaseRecord* r = recordToRead(this, recNumber);
    if (r == nullptr)
        return SQL_ERROR;
    auto* ird = dynamic_cast<BaseIRDRecord*>(r);
    auto* ipd = dynamic_cast<BaseIPDRecord*>(r);
    // getDescRec prefers an IRD's base column name over the record name whenever the base name is
    // non-empty.
    const uint16_t* n = r->name;
    if (ird != nullptr && textUnits(ird->baseColumnName) != 0)
        n = ird->baseColumnName;
    const size_t units = textUnits(n);
    // The name length is given in characters, not in bytes as getDescField gives it.
    if (nameLength != nullptr)
        *nameLength = static_cast<int16_t>(units);
    if (name != nullptr && bufferLength > 0) {
        // bufferLength counts characters including the terminator. A 6-character name with
        // bufferLength 4 keeps 3 and posts the truncation warning; a zero length writes nothing.
        size_t keep = units < static_cast<size_t>(bufferLength) ? units : static_cast<size_t>(bufferLength) - 1;
        if (keep < units) {
            basePostWarning(kBaseIdxTruncated);
            if (keep > 0 && n[keep - 1] >= 0xD800 && n[keep - 1] <= 0xDBFF)
                --keep;
        }
        if (keep > 0)
            std::memcpy(name, n, keep * 2);
        name[keep] = 0;
    }
    const int16_t concise = kind == Kind::App ? r->appConciseType : r->conciseType;
    if (type != nullptr)
        *type = reportedType(concise);
    if (subType != nullptr)
        *subType = r->intervalCode;
    // The length is reported only for character and binary types, taken from octetLength; every
    // other type reports 0.
    if (length != nullptr)
        *length = charLike(concise) ? r->octetLength : 0;
    if (precision != nullptr)
        *precision = ipd != nullptr ? ipd->appPrecision : r->precision;
    if (scale != nullptr)
        *scale = ipd != nullptr ? ipd->appScale : r->scale;
    if (nullable != nullptr)
        *nullable = r->nullable;
    return SQL_SUCCESS;
}

int16_t BaseDescriptor::setDescField(int16_t recNumber, int16_t field, void* value, int32_t bufferLength) noexcept
{
    const Kind kind = kindOf(this);
    if (recNumber < 0) {
        basePostError(kBaseIdxBadDescIndex);
        return SQL_ERROR;
    }
    // An IRD accepts only its two status pointers; every other field is refused before the record
    // number is used.
    if (kind == Kind::Ird && field != SQL_DESC_ARRAY_STATUS_PTR && field != SQL_DESC_ROWS_PROCESSED_PTR) {
        basePostError(MSG_SQLSTATE_CANNOT_MODIFY_IRD);
        return SQL_ERROR;
    }
    auto* axd = dynamic_cast<BaseAXD*>(this);
    // Numeric fields arrive in the pointer itself, so number is the pointer's bits read as an
    // integer.
    const auto number = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
    if (isHeaderField(field)) {
        if (recNumber != 0) {
            basePostError(kBaseIdxBadDescIndex);
            return SQL_ERROR;
        }
        switch (field) {
        case SQL_DESC_ARRAY_STATUS_PTR: arrayStatusPtr = static_cast<uint16_t*>(value); return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            if (kind == Kind::App)
                break;
            rowsProcessedPtr = static_cast<uint64_t*>(value);
            return SQL_SUCCESS;
        case SQL_DESC_ARRAY_SIZE:
            if (axd == nullptr)
                break;
            axd->arraySize = number;
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (axd == nullptr)
                break;
            axd->bindOffsetPtr = static_cast<int64_t*>(value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            if (axd == nullptr)
                break;
            axd->bindType = static_cast<int32_t>(number);
            return SQL_SUCCESS;
        case SQL_DESC_COUNT:
            // The count is narrowed to 16 bits before the sign test, so a value past that range
            // may wrap.
            if (static_cast<int16_t>(number) < 0) {
                basePostError(kBaseIdxBadDescIndex);
                return SQL_ERROR;
            }
            // Any failure to resize is reported as out of memory.
            if (setRecordCount(static_cast<int16_t>(number)).failed()) {
                basePostError(kBaseIdxOutOfMemory);
                return SQL_ERROR;
            }
            // A new count on an application descriptor calls freeValidated.
            if (axd != nullptr)
                axd->freeValidated();
            return SQL_SUCCESS;
        default: break;
        }
        basePostError(kBaseIdxBadDescField);
        return SQL_ERROR;
    }
    // Setting a record past the count grows the descriptor to reach it.
    BaseRecord* r = recordToSet(this, recNumber);
    if (r == nullptr)
        return SQL_ERROR;
    auto* ipd = dynamic_cast<BaseIPDRecord*>(r);
    auto* ax = dynamic_cast<BaseAXDRecord*>(r);
    const bool app = kind == Kind::App;
    const auto small = static_cast<int16_t>(number);
    // Every field except SQL_DESC_NULLABLE leads to freeValidated on an application descriptor.
    bool invalidates = true;
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
        // An IPD type is checked against the types a parameter can be sent as; a refused type
        // leaves the record unchanged.
        if (ipd != nullptr) {
            // The verbose date-time and interval types are no concise ones.
            if (checkParamType(recNumber, small, field == SQL_DESC_CONCISE_TYPE).failed())
                return SQL_ERROR;
            // checked is cleared whenever an IPD record's type changes.
            ipd->checked = 0;
        }
        // An application record describes a buffer of a C type the driver
        // converts; any other is refused with the record as it was.
        if (app && small != SQL_C_DEFAULT && !baseIsKnownCType(small)) {
            basePostErrorMsg(MSG_SQLSTATE_INCONSISTENT_DESCRIPTOR, MSG_C_TYPE_UNKNOWN)->addParamSigned(small);
            return SQL_ERROR;
        }
        // SQL_C_DEFAULT passes even though baseIsKnownCType is not asked about it.
        applyType(r, small, app);
        break;
    // No range checks are made here; an application record's fields are checked together when a
    // data pointer is bound.
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: r->intervalPrecision = number; break;
    case SQL_DESC_LENGTH: r->length = static_cast<uint64_t>(number); break;
    case SQL_DESC_OCTET_LENGTH: r->octetLength = number; break;
    case SQL_DESC_NULLABLE: r->nullable = small, invalidates = false; break;
    case SQL_DESC_INDICATOR_PTR: r->indicatorPtr = static_cast<int64_t*>(value); break;
    // precisionSet marks that the application chose the precision, which lets the SQL_C_NUMERIC
    // check bound it.
    case SQL_DESC_PRECISION:
        r->precision = small;
        if (ipd != nullptr)
            ipd->appPrecision = small;
        if (ax != nullptr)
            ax->precisionSet = 1;
        break;
    case SQL_DESC_SCALE:
        r->scale = small;
        if (ipd != nullptr)
            ipd->appScale = small;
        if (ax != nullptr)
            ax->scaleSet = 1;
        break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: {
        const int16_t c = r->conciseType;
        // The verbose family is taken from the current concise type. Records of other types take
        // any code unchanged.
        const int16_t verbose = c >= SQL_TYPE_DATE && c <= SQL_TYPE_TIMESTAMP                  ? SQL_DATETIME
                                : c >= SQL_INTERVAL_YEAR && c <= SQL_INTERVAL_MINUTE_TO_SECOND ? SQL_INTERVAL
                                                                                               : 0;
        if (checkTypeCode(recNumber, verbose, small).failed())
            return SQL_ERROR;
        r->intervalCode = small;
        // The concise type is re-derived from the new code: a SQL_TYPE_DATE record given
        // SQL_CODE_TIMESTAMP becomes SQL_TYPE_TIMESTAMP.
        if (verbose == SQL_DATETIME || verbose == SQL_INTERVAL)
            applyType(r, verbose, app);
        break;
    }
    case SQL_DESC_DATA_PTR:
        if (app) {
            // A buffer is bound only to a record that describes it; a null
            // pointer unbinds whatever the record holds.
            if (value != nullptr && !applicationRecordConsistent(*r)) {
                basePostError(MSG_SQLSTATE_INCONSISTENT_DESCRIPTOR);
                return SQL_ERROR;
            }
            r->dataPtr = value;
            break;
        }
        // An implementation record keeps no data pointer; setting one asks
        // for the consistency check only.
        if (!r->hasType()) {
            basePostError(MSG_SQLSTATE_INCONSISTENT_DESCRIPTOR);
            return SQL_ERROR;
        }
        // This returns early, so freeValidated is not called for this field.
        return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!app)
            goto refused;
        r->octetLengthPtr = static_cast<int64_t*>(value);
        break;
    case SQL_DESC_PARAMETER_TYPE:
        if (ipd == nullptr)
            goto refused;
        // Both paramType and appParamType are set to the same value.
        ipd->paramType = small;
        ipd->appParamType = small;
        return SQL_SUCCESS;
    case SQL_DESC_NAME: {
        if (ipd == nullptr)
            goto refused;
        if (value == nullptr) {
            basePostError(kBaseIdxBadDescIndex);
            return SQL_ERROR;
        }
        // Length in bytes, as for every SQLSetDescField text.
        int64_t units = 0;
        // SQL_NTS counts up to the terminator. A byte length is halved, so 9 bytes gives 4
        // characters.
        if (bufferLength == SQL_NTS)
            units = static_cast<int64_t>(textUnits(static_cast<const uint16_t*>(value)));
        else if (bufferLength >= 0)
            units = bufferLength / 2;
        else {
            basePostError(kBaseIdxBadLength);
            return SQL_ERROR;
        }
        // One extra unit holds the terminator, and the record takes ownership of the copy through
        // name.own.
        RamPtr<uint16_t> copy = ramMake<uint16_t>(static_cast<size_t>(units + 1));
        if (copy == nullptr) {
            basePostError(kBaseIdxOutOfMemory);
            return SQL_ERROR;
        }
        if (units > 0)
            std::memcpy(copy.get(), value, static_cast<size_t>(units) * 2);
        copy.get()[units] = 0;
        r->name.own(std::move(copy));
        return SQL_SUCCESS;
    }
    case SQL_DESC_UNNAMED:
        if (ipd == nullptr)
            goto refused;
        // SQL_NAMED leaves the current name as it is.
        if (small == SQL_UNNAMED)
            r->dropName();
        return SQL_SUCCESS;
    default: goto refused;
    }
    // Only fields that break out of the switch reach this point.
    if (axd != nullptr && invalidates)
        axd->freeValidated();
    return SQL_SUCCESS;
refused:
    basePostError(kBaseIdxBadDescField);
    return SQL_ERROR;
}

int16_t BaseDescriptor::setDescRec(int16_t recNumber, int16_t type, int16_t subType, int64_t length, int16_t precision,
                                   int16_t scale, void* data, int64_t* stringLength, int64_t* indicator) noexcept
{
    const Kind kind = kindOf(this);
    // An IRD cannot be changed through SQLSetDescRec at all.
    if (kind == Kind::Ird) {
        basePostError(MSG_SQLSTATE_CANNOT_MODIFY_IRD);
        return SQL_ERROR;
    }
    // Record 0 is refused on an APD.
    if (recNumber < 0 || (recNumber == 0 && isAPD != 0)) {
        basePostError(kBaseIdxBadDescIndex);
        return SQL_ERROR;
    }
    BaseRecord* r = recordToSet(this, recNumber);
    if (r == nullptr)
        return SQL_ERROR;
    const bool app = kind == Kind::App;
    // An IPD's type and code are both checked before any field changes, so a refusal leaves the
    // record untouched.
    if (auto* ipd = dynamic_cast<BaseIPDRecord*>(r); ipd != nullptr) {
        if (checkParamType(recNumber, type).failed() || checkTypeCode(recNumber, type, subType).failed())
            return SQL_ERROR;
        ipd->checked = 0;
    }
    // The snapshot is taken after recordToSet, so records made to reach recNumber stay even if the
    // description is refused.
    const AppRecordFields before(*r);
    // The code is set before applyType so that a verbose type resolves through it: SQL_INTERVAL
    // with subType 3 becomes SQL_INTERVAL_MONTH (103).
    r->intervalCode = subType;
    applyType(r, type, app);
    // For NUMERIC and DECIMAL the given precision and scale count as set, so the SQL_C_NUMERIC
    // check bounds them.
    if (auto* ax = dynamic_cast<BaseAXDRecord*>(r); ax != nullptr && (type == SQL_NUMERIC || type == SQL_DECIMAL)) {
        ax->precisionSet = 1;
        ax->scaleSet = 1;
    }
    // The length argument goes to octetLength, not to the length field.
    r->octetLength = length;
    r->precision = precision;
    r->scale = scale;
    if (auto* ipd = dynamic_cast<BaseIPDRecord*>(r); ipd != nullptr) {
        ipd->appPrecision = precision;
        ipd->appScale = scale;
    }
    if (app) {
        // The whole description is checked, bound or not; one that does not
        // hold together leaves the record as it was.
        if (!applicationRecordConsistent(*r)) {
            // The snapshot undoes every field set above, so the application sees the record it had
            // before the call.
            before.restore(*r);
            basePostError(MSG_SQLSTATE_INCONSISTENT_DESCRIPTOR);
            return SQL_ERROR;
        }
        // The application's buffers: recorded, never owned or freed here.
        r->dataPtr = data;
        r->octetLengthPtr = stringLength;
        r->indicatorPtr = indicator;
        // A changed application descriptor calls freeValidated.
        if (auto* axd = dynamic_cast<BaseAXD*>(this); axd != nullptr)
            axd->freeValidated();
    } else if (data != nullptr && !r->hasType()) {
        // An implementation record keeps no application buffers: a data
        // pointer is only checked against the record's type.
        basePostError(MSG_SQLSTATE_INCONSISTENT_DESCRIPTOR);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
