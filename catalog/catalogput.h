// Delivery of a catalog cell (catalog/catalogcell.h) through a result
// holder's conversion of its result column; the holders' putColumn use it.
#pragma once
#include <cstdint>

#include "catalog/catalogcell.h"
#include "foundation/kastatus.h"
#include "odbc/statement/basecatalog.h"

inline KaStatus catalogPutCell(BaseCatalogInfoW* holder, uint16_t column, int16_t cType, BaseOutString* out,
                               const CatalogCell& cell) noexcept
{
    switch (cell.kind) {
    case CatalogCellKind::Short: return holder->putShort(column, cType, out, static_cast<int16_t>(cell.number));
    case CatalogCellKind::Long: return holder->putLong(column, cType, out, cell.number);
    case CatalogCellKind::Text: return holder->putText(column, cType, out, cell.text);
    case CatalogCellKind::Null: break;
    }
    return holder->putNull(cType, out);
}
