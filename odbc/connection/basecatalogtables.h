// The result descriptions of the catalog functions a connection answers
// with (built-in, or private copies that the REMARKS options changed) and
// the driver's type table with the wide types it names. Embedded in
// BaseConnection (odbc/connection/baseconn.h); read by catalog/, the statement's
// describe and parameter code, and the driver's open.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kaowner.h"
#include "foundation/kastatus.h"

// The COLUMN_SIZE of typeColumnSize's base form: the size a catalog result
// reports for sqlType, given the stored size (see typeColumnSize).
int32_t baseTypeColumnSize(int16_t sqlType, int32_t size, int32_t qualifier, int32_t binaryPrecision) noexcept;

// One column of a catalog function's result: name, SQL type, nullable,
// column size.
struct BaseCatalogColumn {
    const uint16_t* name;
    int16_t sqlType;
    int16_t nullable;
    uint32_t columnSize;
};
// The built-in result descriptions of SQLTables, SQLColumns, SQLProcedures
// and SQLProcedureColumns, shared by every connection, and the index of
// their REMARKS column.
extern const BaseCatalogColumn kBaseTablesColumns[];
extern const BaseCatalogColumn kBaseColumnsColumns[];
extern const BaseCatalogColumn kBaseProceduresColumns[];
extern const BaseCatalogColumn kBaseProcedureColumnsColumns[];
constexpr uint16_t kBaseTablesColumnCount = 5;
constexpr uint16_t kBaseColumnsColumnCount = 18;
constexpr uint16_t kBaseProceduresColumnCount = 8;
constexpr uint16_t kBaseProcedureColumnsColumnCount = 19;
constexpr uint16_t kBaseTablesRemarks = 4;
constexpr uint16_t kBaseColumnsRemarks = 11;
constexpr uint16_t kBaseProceduresRemarks = 6;
constexpr uint16_t kBaseProcedureColumnsRemarks = 12;

// One row of the driver's type table: what SQLGetTypeInfo reports of a
// type (the completion reads the SQL type too). Texts are the driver's,
// never freed through the row; message numbers 0 mean none.
struct BaseTypeRow {
    const uint16_t* name;
    int16_t localNameMessage;
    int16_t sqlType;
    uint32_t columnSize;
    const uint16_t* literalPrefix;
    const uint16_t* literalSuffix;
    int16_t createParamsMessage;
    int16_t nullable;
    int16_t searchable;
    uint16_t attributes;  // kBaseTypeUnsigned, kBaseTypeCaseSensitive, ...
    int16_t minimumScale;
    int16_t maximumScale;
    int16_t intervalPrecision;
};
// Bits of BaseTypeRow::attributes.
constexpr uint16_t kBaseTypeUnsigned = 1;
constexpr uint16_t kBaseTypeCaseSensitive = 4;
constexpr uint16_t kBaseTypeFixedPrecScale = 8;
constexpr uint16_t kBaseTypeAutoUnique = 16;

class BaseCatalogTables {
public:
    // The REMARKS column's type and size from the options (0 keeps the
    // built-in one) into private copies of the four descriptions.
    KaStatus patchRemarks(int64_t dataType, int64_t columnSize) noexcept;
    // The REMARKS size of all four descriptions.
    KaStatus setRemarksColumnSize(uint32_t size) noexcept;
    // The built-in REMARKS type and size back into private copies.
    void restoreRemarks() noexcept;
    // The wide character types the driver's type table names.
    void scanTypeTable() noexcept;
    // 0 when the driver binds the character type as its wide form, 1 when
    // narrow (a yes-or-no answer, not a status).
    int16_t bindsCharTypeNarrow(int16_t sqlType) const noexcept;
    // The driver's type table (null: none), set by its open.
    void useTypeTable(const BaseTypeRow* rows, size_t count) noexcept
    {
        typeTable = rows;
        typeTableCount = count;
    }

    // The four descriptions and their column counts, and the type table.
    const BaseCatalogColumn* tables() const noexcept { return tablesColumns; }
    uint16_t tablesCount() const noexcept { return tablesColumnCount; }
    const BaseCatalogColumn* columns() const noexcept { return columnsColumns; }
    uint16_t columnsCount() const noexcept { return columnsColumnCount; }
    const BaseCatalogColumn* procedures() const noexcept { return proceduresColumns; }
    uint16_t proceduresCount() const noexcept { return proceduresColumnCount; }
    const BaseCatalogColumn* procedureColumns() const noexcept { return procedureColumnsColumns; }
    uint16_t procedureColumnsCount() const noexcept { return procedureColumnsColumnCount; }
    const BaseTypeRow* typeRows() const noexcept { return typeTable; }
    size_t typeRowCount() const noexcept { return typeTableCount; }

private:
    const BaseCatalogColumn* tablesColumns = kBaseTablesColumns;
    uint16_t tablesColumnCount = kBaseTablesColumnCount;
    const BaseCatalogColumn* columnsColumns = kBaseColumnsColumns;
    uint16_t columnsColumnCount = kBaseColumnsColumnCount;
    const BaseCatalogColumn* proceduresColumns = kBaseProceduresColumns;
    uint16_t proceduresColumnCount = kBaseProceduresColumnCount;
    const BaseCatalogColumn* procedureColumnsColumns = kBaseProcedureColumnsColumns;
    uint16_t procedureColumnsColumnCount = kBaseProcedureColumnsColumnCount;
    // The private copies the four descriptions above point into once a
    // setting changed one.
    RamPtr<BaseCatalogColumn> tablesColumnsCopy;
    RamPtr<BaseCatalogColumn> columnsColumnsCopy;
    RamPtr<BaseCatalogColumn> proceduresColumnsCopy;
    RamPtr<BaseCatalogColumn> procedureColumnsColumnsCopy;
    const BaseTypeRow* typeTable = nullptr;
    size_t typeTableCount = 0;
    bool hasWChar = false;
    bool hasWVarchar = false;
    bool hasWLongVarchar = false;

    // One description: a private copy of the built-in one with the REMARKS
    // type and size applied, when either is set.
    static KaStatus patchColumns(const BaseCatalogColumn* builtIn, uint16_t count,
                                 const BaseCatalogColumn** description, RamPtr<BaseCatalogColumn>* copy,
                                 uint16_t* outCount, uint16_t remarks, int64_t dataType, int64_t columnSize) noexcept;
    static KaStatus copyColumnTable(const BaseCatalogColumn* builtIn, uint16_t count,
                                    const BaseCatalogColumn** description, RamPtr<BaseCatalogColumn>* copy) noexcept;
};
