// Diagnostics of a lost link: finding and marking link failures in a
// diagnostics list, and the failover's own warnings. Used by the reconnect,
// the failover and the calls that send requests.
#pragma once
#include <cstddef>
#include <cstdint>

class BaseConnection;
class KaErrorList;

// True when a diagnostics list holds a record of the link-failure SQLSTATE
// index (08S01); records carry their message number as native code, so the
// index is what identifies the failure.
bool baseListHasLinkFailure(KaErrorList* list) noexcept;

// Marks the records of one SQLSTATE index, from record `from` on, as
// standing for a request that never wholly left the driver.
void baseMarkRequestUnsent(KaErrorList* list, size_t from, uint16_t sqlstateIndex) noexcept;

// True when the list holds a link failure and every one of them is marked
// as a request that never wholly left the driver.
bool baseLinkFailureUnsent(KaErrorList* list) noexcept;

// The failover's diagnostic by its stage, on the current list: `lost`, the
// link failure when no usable connection came back; else the re-established
// connection (a warning when `warning`). The current server is named when
// the connection has one.
void basePostFailoverStage(BaseConnection* conn, uint16_t index, bool lost, bool warning) noexcept;
// Warning 01000 at the next call of a statement that was only prepared when
// its link went: it was prepared again on the new connection, and the call
// runs there.
void basePostPreparedAgain(BaseConnection* conn) noexcept;
