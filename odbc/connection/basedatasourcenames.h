// The data source a connection reads its options from (BaseDataSourceNames):
// its name, the driver section and the profile, and the ini sections of the
// connect in progress. BaseConnection derives from it; the option reading
// and the driver's open read the names on the connection.
#pragma once
#include <cstdint>

#include "foundation/kaexpected.h"
#include "foundation/kaowner.h"

class KaIniSectionsW;

class BaseDataSourceNames {
public:
    // dsnNameW from a data-source name that odbc.ini defines, else
    // "Default". A failure when memory ran out.
    KaStatus checkDataSource(const uint16_t* name) noexcept;
    // A failure when no memory is left.
    KaStatus setDsnName(const uint16_t* textW) noexcept;

    RamPtr<uint16_t> dsnNameW;
    // Kept by the option reading beside the option values.
    RamPtr<uint16_t> profilePathW;  // the profile in use, or null
    // The ini sections of the connect in progress, each read once; null
    // outside a connect, when the option lookups read the files.
    KaIniSectionsW* iniSections = nullptr;

protected:
    // Only the connection's own files read and write these.
    RamPtr<char> dsnNameA;         // narrow copy of dsnNameW, made when asked for
    RamPtr<uint16_t> driverNameW;  // cached from the list of data sources
};
