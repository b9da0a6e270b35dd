// What the connection answers SQLGetInfo from besides the base table
// (BaseConnInfoAnswers): the driver's table and flags and the names its open
// and the connect's completion keep, which the resolver reads and the driver
// sets by name on the connection; BaseConnection derives from it.
#pragma once
#include <cstdint>

#include "foundation/ramptr.h"

struct BaseInfoTable;

struct BaseConnInfoAnswers {
    // The driver's information table, searched before the base table.
    const BaseInfoTable* driverInfoTable = nullptr;
    uint32_t infoFlags = 0;  // kBaseInfo* flags (odbc/connection/baseinfo.h)
    // SQL_DATABASE_NAME when neither table answers it; the driver's open
    // sets it (owned).
    RamPtr<uint16_t> databaseNameW;
    RamPtr<uint16_t> dbmsName;  // SQL_DBMS_NAME kept from the completion of the connect
};
