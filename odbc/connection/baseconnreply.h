// What a connection call answers besides its return code: the completed
// connection string copied out to the application, and the diagnostics of
// a data source that is not there or a call the connection cannot run.
// Used by the connect paths, the pools and the exports.
#pragma once
#include <cstddef>
#include <cstdint>

class BaseConnection;
class BaseErrorList;
class KaError;

// A completed connection string of n units into the application's out
// buffer (capacity in characters, terminator included; null or 0 leave it
// alone), the whole length into *outLength: SQL_SUCCESS, or
// SQL_SUCCESS_WITH_INFO with 01004 posted when the text was cut. Every
// connect answers through it, a pooled one too.
[[nodiscard]] int16_t baseCopyOutConnectString(const uint16_t* text, size_t n, uint16_t* out, int16_t capacity,
                                               int16_t* outLength) noexcept;

// When name (UTF-16) names a data source that neither the user's nor the
// system's odbc.ini defines, and no [Default] one stands in: posts 08001
// naming both files and returns true.
bool basePostDataSourceMissing(const uint16_t* name) noexcept;

// The catalogue texts a connection posts when it is asked for work it cannot
// do in its state; each keeps the SQLSTATE ODBC gives for the case.
// 08003: the handle has no open connection.
KaError* basePostNotConnected() noexcept;
// A statement or descriptor call the driver cannot run: 08003 without an
// open connection, else HYC00, posted on the handle's own list; -1.
[[nodiscard]] int16_t baseRefuseCall(BaseErrorList* list, BaseConnection* conn) noexcept;
