// SQLPrimaryKeys' and SQLForeignKeys' rows: the key columns of one table by
// KEY_SEQ, and foreign keys by primary-key table, foreign-key table and
// KEY_SEQ (one order serves both ways of asking).
#pragma once
#include <cstdint>

#include "catalog/catalogcell.h"
#include "foundation/kaobject.h"

struct BaseCatalogColumn;

constexpr uint16_t kPrimaryKeysColumnCount = 6;
extern const BaseCatalogColumn kPrimaryKeysColumns[kPrimaryKeysColumnCount];
constexpr uint16_t kForeignKeysColumnCount = 14;
extern const BaseCatalogColumn kForeignKeysColumns[kForeignKeysColumnCount];

class PrimaryRowInfo : public KaObject {
public:
    PrimaryRowInfo() noexcept = default;
    ~PrimaryRowInfo() override = default;
    PrimaryRowInfo(const PrimaryRowInfo&) = delete;
    PrimaryRowInfo& operator=(const PrimaryRowInfo&) = delete;

    int16_t compare(const KaObject& other) const override;
    CatalogCell cell(uint16_t column) const noexcept;

    RamPtr<uint16_t> tableCat;
    RamPtr<uint16_t> tableSchem;
    RamPtr<uint16_t> tableName;
    RamPtr<uint16_t> columnName;
    int16_t keySeq = 0;
    RamPtr<uint16_t> pkName;
};

class ForeignRowInfo : public KaObject {
public:
    ForeignRowInfo() noexcept = default;
    ~ForeignRowInfo() override = default;
    ForeignRowInfo(const ForeignRowInfo&) = delete;
    ForeignRowInfo& operator=(const ForeignRowInfo&) = delete;

    int16_t compare(const KaObject& other) const override;
    // odbc2: the application declared ODBC 2, which knows no SQL_NO_ACTION.
    CatalogCell cell(uint16_t column, bool odbc2) const noexcept;

    RamPtr<uint16_t> pkTableCat;
    RamPtr<uint16_t> pkTableSchem;
    RamPtr<uint16_t> pkTableName;
    RamPtr<uint16_t> pkColumnName;
    RamPtr<uint16_t> fkTableCat;
    RamPtr<uint16_t> fkTableSchem;
    RamPtr<uint16_t> fkTableName;
    RamPtr<uint16_t> fkColumnName;
    int16_t keySeq = 0;
    int16_t updateRule = -1;  // -1 reads NULL
    int16_t deleteRule = -1;
    RamPtr<uint16_t> fkName;
    RamPtr<uint16_t> pkName;
    int16_t deferrability = -1;
};
