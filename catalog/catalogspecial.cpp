// SQLSpecialColumns' row order, values and the choice of the identifying
// index.
#include "catalog/catalogspecial.h"

#include <sql.h>
#include <sqlext.h>

#include "foundation/kaarray.h"
#include "foundation/kastr.h"
#include "foundation/ram.h"
#include "odbc/statement/basecatalog.h"
#include "odbc/connection/baseconn.h"

// Describes the eight result columns of SQLSpecialColumns and works on a sorted array of
// SpecialRowInfo rows, each naming an index and one of its columns. specialApplyColumn is called
// once per column description and fills in the type data of every row naming that column. When
// nullable columns are refused, it also blanks all rows of an index that holds a column which may
// be NULL. specialKeepFirstIndex has to run after those calls, because it reads the type names
// they set; it keeps only the rows of the first index left whole. cell then gives each result
// value.
const BaseCatalogColumn kSpecialColumnsColumns[kSpecialColumnsColumnCount] = {
    {strUnits(u"SCOPE"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"COLUMN_NAME"), SQL_VARCHAR, SQL_NO_NULLS, 128},
    {strUnits(u"DATA_TYPE"), SQL_SMALLINT, SQL_NO_NULLS, 0},
    {strUnits(u"TYPE_NAME"), SQL_VARCHAR, SQL_NO_NULLS, 128},
    {strUnits(u"COLUMN_SIZE"), SQL_INTEGER, SQL_NULLABLE, 0},
    {strUnits(u"BUFFER_LENGTH"), SQL_INTEGER, SQL_NULLABLE, 0},
    {strUnits(u"DECIMAL_DIGITS"), SQL_SMALLINT, SQL_NULLABLE, 0},
    {strUnits(u"PSEUDO_COLUMN"), SQL_SMALLINT, SQL_NULLABLE, 0},
};

// Rows sort by SCOPE, and rows of one scope sort by position. A tie only arises for the same
// position, so rows of one scope keep the order they were added in.
int16_t SpecialRowInfo::compare(const KaObject& other) const
{
    const auto& b = static_cast<const SpecialRowInfo&>(other);
    if (scope != b.scope)
        return scope < b.scope ? -1 : 1;
    return position == b.position ? 0 : (position < b.position ? -1 : 1);
}

CatalogCell SpecialRowInfo::cell(uint16_t column) const noexcept
{
    switch (column) {
    case 1: return CatalogCell::shortValue(scope);
    case 2: return CatalogCell::textValue(columnName.get());
    case 3: return CatalogCell::shortValue(dataType);
    case 4: return CatalogCell::textValue(typeName.get());
    // kCatalogNullLong and kSpecialNullShort are the "unknown" defaults of SpecialRowInfo, so a
    // size or digit count never given reads as NULL.
    case 5: return columnSize == kCatalogNullLong ? CatalogCell::none() : CatalogCell::longValue(columnSize);
    case 6: return bufferLength == kCatalogNullLong ? CatalogCell::none() : CatalogCell::longValue(bufferLength);
    case 7: return decimalDigits == kSpecialNullShort ? CatalogCell::none() : CatalogCell::shortValue(decimalDigits);
    case 8: return CatalogCell::shortValue(pseudoColumn);
    default: return CatalogCell::none();
    }
}

int16_t specialApplyColumn(KaSortedArray* rows, const SpecialColumnFacts& facts, uint16_t nullableArgument) noexcept
{
    // A description without a name matches no row and is ignored without error.
    if (facts.name == nullptr)
        return 0;
    for (size_t i = 0; i < rows->count; ++i) {
        auto* r = static_cast<SpecialRowInfo*>(rows->at(i));
        // Rows already blanked by an earlier nullable column are skipped as well, so they never
        // regain a type.
        if (r->columnName == nullptr || strEqualW(r->columnName.get(), facts.name) == 0)
            continue;
        r->dataType = facts.dataType;
        if (!catalogCopyText(facts.typeName, &r->typeName))
            return 1;
        r->columnSize = facts.columnSize;
        r->bufferLength = facts.bufferLength;
        r->decimalDigits = facts.decimalDigits;
        // A column taken from an index is a real table column, never a pseudo column.
        r->pseudoColumn = SQL_PC_NOT_PSEUDO;
        // Here nullable columns are allowed, or the column is NOT NULL, so the index stays usable;
        // SQL_NULLABLE_UNKNOWN counts as "may be NULL".
        if (nullableArgument == SQL_NULLABLE || facts.nullable == SQL_NO_NULLS)
            continue;
        // An index with a column that may be NULL cannot identify a row.
        const uint16_t* index = r->indexName.get();
        for (size_t k = 0; k < rows->count; ++k) {
            auto* s = static_cast<SpecialRowInfo*>(rows->at(k));
            if (s != r && catalogSameOptionalName(s->indexName.get(), index))
                s->columnName.reset();
        }
        // The row itself is blanked last, after the other rows of its index.
        r->columnName.reset();
    }
    return 0;
}

void specialKeepFirstIndex(KaSortedArray* rows) noexcept
{
    // An index is usable when none of its rows lost its column; the first
    // usable one in statistics order is kept.
    const uint16_t* chosen = nullptr;
    bool found = false;
    // Each row stands for its index: the index is usable when no row of the same index lacks a
    // column name or a type. A type is missing when no description ever matched the row's column.
    for (size_t i = 0; i < rows->count && !found; ++i) {
        auto* r = static_cast<SpecialRowInfo*>(rows->at(i));
        bool usable = true;
        for (size_t k = 0; k < rows->count && usable; ++k) {
            auto* s = static_cast<SpecialRowInfo*>(rows->at(k));
            if (catalogSameOptionalName(s->indexName.get(), r->indexName.get()) &&
                (s->columnName == nullptr || s->typeName == nullptr))
                usable = false;
        }
        if (usable) {
            chosen = r->indexName.get();
            found = true;
        }
    }
    // Deletes everything outside the chosen index without advancing i, because deleteAt moves the
    // next row into place. When no index was usable, every row is deleted and the result is empty.
    size_t i = 0;
    while (i < rows->count) {
        auto* r = static_cast<SpecialRowInfo*>(rows->at(i));
        if (found && catalogSameOptionalName(r->indexName.get(), chosen)) {
            ++i;
            continue;
        }
        rows->deleteAt(i);
    }
}
