// SQLGetTypeInfo's rows from the connection's type table and the values of
// their result columns.
#include "catalog/catalogtypes.h"

#include <sql.h>
#include <sqlext.h>

#include "convert/basecvt.h"
#include "convert/sqltypes.h"
#include "foundation/kaarray.h"
#include "foundation/kastr.h"
#include "foundation/ram.h"
#include "odbc/connection/baseconn.h"
#include "odbc/desc/basedescribe.h"

// Describes the 19 result columns of SQLGetTypeInfo and builds GetTypeRowInfo rows from the
// connection's type table. typeInfoCollectRows filters the table by the requested type and fills
// one row per match through fillRow. fillRow relies on typeInfoFinishDriverRow for the reported
// type and the binary sizes, so rows from a driver's own result get the same adjustments. compare
// orders the rows, and cell derives the result values, several of them from dataType alone.
// typeInfoRequestedType and typeInfoCheckRequest map and validate the request around this.
const BaseCatalogColumn kTypeInfoColumns[kTypeInfoColumnCount] = {
    {strUnits(u"TYPE_NAME"), SQL_VARCHAR, SQL_NO_NULLS, 128},
    {strUnits(u"DATA_TYPE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"COLUMN_SIZE"), SQL_INTEGER, SQL_NULLABLE, 0},
    {strUnits(u"LITERAL_PREFIX"), SQL_VARCHAR, SQL_NULLABLE, 128},
    {strUnits(u"LITERAL_SUFFIX"), SQL_VARCHAR, SQL_NULLABLE, 128},
    {strUnits(u"CREATE_PARAMS"), SQL_VARCHAR, SQL_NULLABLE, 128},
    {strUnits(u"NULLABLE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"CASE_SENSITIVE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"SEARCHABLE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"UNSIGNED_ATTRIBUTE"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"FIXED_PREC_SCALE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"AUTO_UNIQUE_VALUE"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"LOCAL_TYPE_NAME"), SQL_VARCHAR, SQL_NULLABLE, 128},
    {strUnits(u"MINIMUM_SCALE"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"MAXIMUM_SCALE"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"SQL_DATA_TYPE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"SQL_DATETIME_SUB"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"NUM_PREC_RADIX"), SQL_INTEGER, SQL_NULLABLE, 0},
    {strUnits(u"INTERVAL_PRECISION"), SQL_SMALLINT, SQL_NULLABLE, 0},
};

namespace {

// Longest resource text a type row takes.
constexpr int32_t kResourceUnits = 256;

// This range spans all thirteen interval types, from year to minute-to-second.
bool isIntervalType(int16_t t) noexcept
{
    return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

bool isDateTimeType(int16_t t) noexcept
{
    return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP;
}

// MINIMUM_SCALE and MAXIMUM_SCALE by type: fixed 0 for the integers, the
// stored value where a scale exists, NULL elsewhere.
CatalogCell scaleCell(int16_t dataType, int16_t stored, int16_t storedMaximum) noexcept
{
    // Types whose facts say they have no digits after the point (the integers) always report scale
    // 0, ahead of the switch.
    if (baseSqlTypeFacts(dataType).digits == BaseSqlDigits::Zero)
        return CatalogCell::shortValue(0);
    switch (dataType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TYPE_TIMESTAMP: return CatalogCell::shortValue(stored);
    // A time type reports its stored scale only when its maximum scale is not 0; otherwise the
    // scale reads NULL.
    case SQL_TYPE_TIME: return storedMaximum != 0 ? CatalogCell::shortValue(stored) : CatalogCell::none();
    default: return isIntervalType(dataType) ? CatalogCell::shortValue(stored) : CatalogCell::none();
    }
}

bool startsWith(const uint16_t* text, const char16_t* prefix, size_t n) noexcept
{
    // The text must hold at least n units before they are compared, so a shorter prefix never
    // matches.
    return text != nullptr && strLenW(text) >= n && strEqualMemW(text, strUnits(prefix), n) != 0;
}

bool copyResource(const TypeRowSettings& settings, int16_t message, RamPtr<uint16_t>* out) noexcept
{
    // The field is cleared first, so a message number of 0, a missing callback or an empty text
    // all leave the column NULL.
    out->reset();
    if (message == 0 || settings.resourceText == nullptr)
        return true;
    uint16_t text[kResourceUnits];
    int32_t n = settings.resourceText(settings.resourceContext, static_cast<uint16_t>(message), text, kResourceUnits);
    if (n <= 0)
        return true;
    // A text the callback claims is 256 or more units long is cut to 255 units.
    if (n >= kResourceUnits)
        n = kResourceUnits - 1;
    out->reset(strDupNW(text, static_cast<size_t>(n)));
    // False only when the copy could not be allocated.
    return *out != nullptr;
}

KaStatus fillRow(GetTypeRowInfo* row, const BaseTypeRow& from, uint16_t index, const TypeRowSettings& settings) noexcept
{
    // The key is the table index times 10. For example, table row 2 gets 20; when the order is
    // reversed it gets ~20, or 65515, so later table rows sort first among rows of one type.
    auto key = static_cast<uint16_t>(index * 10);
    row->orderKey = settings.reverseTableOrder ? static_cast<uint16_t>(~key) : key;
    row->dataType = from.sqlType;
    row->columnSize = from.columnSize;
    // This must follow the two assignments above, since it reads dataType and columnSize to set
    // reportedDataType and the binary sizes.
    typeInfoFinishDriverRow(row, settings);
    if (!catalogCopyText(from.name, &row->typeName))
        return KaStatus::failure();
    // A date-time escape prefix such as "{ts '" becomes "{" with the suffix "}". Any other prefix
    // and suffix are copied as they are.
    if (settings.bracesForDateTimeLiterals &&
        (startsWith(from.literalPrefix, u"{ts '", 5) || startsWith(from.literalPrefix, u"{t '", 4) ||
         startsWith(from.literalPrefix, u"{d '", 4))) {
        if (!catalogCopyText(strUnits(u"{"), &row->literalPrefix) ||
            !catalogCopyText(strUnits(u"}"), &row->literalSuffix))
            return KaStatus::failure();
    } else if (!catalogCopyText(from.literalPrefix, &row->literalPrefix) ||
               !catalogCopyText(from.literalSuffix, &row->literalSuffix)) {
        return KaStatus::failure();
    }
    if (!copyResource(settings, from.createParamsMessage, &row->createParams) ||
        !copyResource(settings, from.localNameMessage, &row->localTypeName))
        return KaStatus::failure();
    row->nullable = from.nullable;
    row->searchable = from.searchable;
    row->caseSensitive = (from.attributes & kBaseTypeCaseSensitive) != 0 ? 1 : 0;
    row->unsignedAttribute = (from.attributes & kBaseTypeUnsigned) != 0 ? 1 : 0;
    row->fixedPrecScale = (from.attributes & kBaseTypeFixedPrecScale) != 0 ? 1 : 0;
    row->autoUnique = (from.attributes & kBaseTypeAutoUnique) != 0 ? 1 : 0;
    row->minimumScale = from.minimumScale;
    row->maximumScale = from.maximumScale;
    row->intervalPrecision = from.intervalPrecision;
    // kBaseNoDigits is passed as the column's digits, so the radix depends only on the type and
    // the REPORTBINARYPRECISION setting.
    row->numPrecRadix = baseNumPrecRadix(from.sqlType, kBaseNoDigits, settings.reportBinaryPrecision);
    return KaStatus::success();
}

}  // namespace

int16_t GetTypeRowInfo::compare(const KaObject& other) const
{
    const auto& b = static_cast<const GetTypeRowInfo&>(other);
    if (reportedDataType != b.reportedDataType)
        return reportedDataType < b.reportedDataType ? -1 : 1;
    if (orderKey != b.orderKey)
        return orderKey < b.orderKey ? -1 : 1;
    // Rows with equal keys still compare as unequal, so the sorted array never treats two rows as
    // duplicates.
    return 1;
}

int16_t GetTypeRowInfo::matchesDataType(int16_t requested) const noexcept
{
    return requested == SQL_ALL_TYPES || requested == dataType ? 1 : 0;
}

CatalogCell GetTypeRowInfo::cell(uint16_t column) const noexcept
{
    switch (column) {
    case 1: return CatalogCell::textValue(typeName.get());
    case 2: return CatalogCell::shortValue(reportedDataType);
    // A column size of 0 is read as NULL.
    case 3: return columnSize == 0 ? CatalogCell::none() : CatalogCell::longValue(static_cast<int32_t>(columnSize));
    case 4: return CatalogCell::textValue(literalPrefix.get());
    case 5: return CatalogCell::textValue(literalSuffix.get());
    case 6: return CatalogCell::textValue(createParams.get());
    case 7: return CatalogCell::shortValue(nullable);
    case 8: return CatalogCell::shortValue(caseSensitive);
    case 9: return CatalogCell::shortValue(searchable);
    // UNSIGNED_ATTRIBUTE and AUTO_UNIQUE_VALUE mean something for numbers only.
    case 10: return baseIsNumericSqlType(dataType) ? CatalogCell::shortValue(unsignedAttribute) : CatalogCell::none();
    case 11: return CatalogCell::shortValue(fixedPrecScale);
    case 12:
        // AUTO_UNIQUE_VALUE is also shown for a non-numeric type when it is set.
        return baseIsNumericSqlType(dataType) || autoUnique != 0 ? CatalogCell::shortValue(autoUnique)
                                                                 : CatalogCell::none();
    case 13: return CatalogCell::textValue(localTypeName.get());
    case 14: return scaleCell(dataType, minimumScale, maximumScale);
    // MAXIMUM_SCALE passes the maximum as both values, so a time type with maximum 0 reads NULL
    // here too.
    case 15: return scaleCell(dataType, maximumScale, maximumScale);
    case 16:
        if (isDateTimeType(dataType))
            return CatalogCell::shortValue(SQL_DATETIME);
        // In SQL_DATA_TYPE, date-time types collapse to SQL_DATETIME and interval types to
        // SQL_INTERVAL; other types report themselves.
        return CatalogCell::shortValue(isIntervalType(dataType) ? int16_t(SQL_INTERVAL) : dataType);
    case 17:
        if (isDateTimeType(dataType))
            return CatalogCell::shortValue(static_cast<int16_t>(dataType - SQL_TYPE_DATE + SQL_CODE_DATE));
        if (isIntervalType(dataType))
            return CatalogCell::shortValue(static_cast<int16_t>(dataType - 100));
        return CatalogCell::none();
    case 18: return numPrecRadix == kBaseNoDigits ? CatalogCell::none() : CatalogCell::longValue(numPrecRadix);
    case 19: return isIntervalType(dataType) ? CatalogCell::shortValue(intervalPrecision) : CatalogCell::none();
    default: return CatalogCell::none();
    }
}

void typeInfoFinishDriverRow(GetTypeRowInfo* row, const TypeRowSettings& settings) noexcept
{
    row->reportedDataType = row->dataType;
    // An ODBC 2 application sees the old date-time numbers: 91, 92 and 93 become 9, 10 and 11.
    if (settings.odbc2 && isDateTimeType(row->dataType))
        row->reportedDataType = static_cast<int16_t>(row->dataType - (SQL_TYPE_DATE - SQL_DATE));
    // Under REPORTBINARYPRECISION, floating types report binary digits: 53 for SQL_FLOAT and
    // SQL_DOUBLE, 24 for SQL_REAL.
    if (settings.reportBinaryPrecision) {
        if (row->dataType == SQL_FLOAT || row->dataType == SQL_DOUBLE)
            row->columnSize = 53;
        else if (row->dataType == SQL_REAL)
            row->columnSize = 24;
    }
}

int16_t typeInfoRequestedType(int16_t dataType, bool odbc2) noexcept
{
    // The reverse of the mapping in typeInfoFinishDriverRow: 9, 10 and 11 become 91, 92 and 93.
    if (odbc2 && dataType >= SQL_DATE && dataType <= SQL_TIMESTAMP)
        return static_cast<int16_t>(dataType + (SQL_TYPE_DATE - SQL_DATE));
    return dataType;
}

KaStatus typeInfoCollectRows(KaSortedArray* rows, const BaseTypeRow* table, size_t count, int16_t requested,
                             const TypeRowSettings& settings) noexcept
{
    // A null table yields no rows and succeeds.
    for (size_t i = 0; table != nullptr && i < count; ++i) {
        if (requested != SQL_ALL_TYPES && requested != table[i].sqlType)
            continue;
        auto* row = catalogAppendNew(*rows, new GetTypeRowInfo);
        if (row == nullptr)
            return KaStatus::failure();
        // The table index i is passed even when earlier rows were skipped, so the order key
        // reflects the row's place in the table. Rows appended before a failure stay in the array.
        if (fillRow(row, table[i], static_cast<uint16_t>(i), settings).failed())
            return KaStatus::failure();
    }
    return KaStatus::success();
}

TypeRequestCheck typeInfoCheckRequest(int16_t requested, bool graphicTypesAsText) noexcept
{
    // Any request below -99 is refused as out of range before the type lists are checked.
    if (requested < -99)
        return TypeRequestCheck::BelowRange;
    // Besides the listed types, the wide and long character range (SQL_WLONGVARCHAR through
    // SQL_LONGVARCHAR) and SQL_GUID are accepted. The graphic types are accepted only when they
    // are treated as text.
    bool valid = (requested >= 1 && requested <= 10) || requested == SQL_VARCHAR || isDateTimeType(requested) ||
                 isIntervalType(requested) || (requested >= SQL_WLONGVARCHAR && requested <= SQL_LONGVARCHAR) ||
                 requested == SQL_GUID ||
                 (graphicTypesAsText && requested >= kBaseSqlLongVarGraphic && requested <= kBaseSqlGraphic);
    return valid ? TypeRequestCheck::Valid : TypeRequestCheck::UnknownType;
}
