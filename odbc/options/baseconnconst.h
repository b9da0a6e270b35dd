// The connection's constants: connection flags, thread models, the stages
// and units of the option lookup, failover modes, TLS option bits and the
// driver's own attribute and function numbers. Used by the connection, the
// statement, hive/ and bulk/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kamessages.h"

// SQLSTATE indexes of the connect path.
constexpr uint16_t kBaseIdxInvalidTransactionState = MSG_SQLSTATE_INVALID_TRANSACTION_STATE;

// Units of a driver resource text, the terminator included (512 bytes).
constexpr int32_t kBaseResourceTextUnits = 256;
// The driver's own connection attribute that carries a text of the
// application's (kept like the translation library and current catalog).
constexpr int32_t kBaseAttrText = 1045;

// Connection flags.
constexpr uint64_t kBaseConnConnected = 0x1;
constexpr uint64_t kBaseConnAnsiApp = 0x2;
constexpr uint64_t kBaseConnTransactionActive = 0x4;
constexpr uint64_t kBaseConnLoginTimeoutSettable = 0x80;
constexpr uint64_t kBaseConnUnicodeDriver = 0x100;
constexpr uint64_t kBaseConnConnectionTimeoutSettable = 0x200;
constexpr uint64_t kBaseConnCharAttrsSettable = 0x400;
constexpr uint64_t kBaseConnXaLocks = 0x4000;

// Thread models (option THREADCAPABILITY).
constexpr int32_t kBaseThreadSafe = 0;
constexpr int32_t kBaseThreadPerConnection = 1;
constexpr int32_t kBaseThreadPerDriver = 2;

// Function numbers of the driver's own bulk calls, recorded by their entry
// steps as the ODBC functions record theirs (SQL_API_*).
constexpr uint16_t kBaseApiLoadTable = 2000;
constexpr uint16_t kBaseApiExportTable = 2001;
constexpr uint16_t kBaseApiValidateTable = 2002;

// The owner-thread value that means "no thread owns the handle".
constexpr uint64_t kBaseNoOwnerThread = 0xfedcba89;

// The driver's own connection attributes the handle keeps: a value held
// encrypted, and the pool control (mark pooled connections for closing,
// shut the pool manager down).
constexpr int32_t kBaseAttrEncrypted = 1069;
constexpr int32_t kBaseAttrPoolControl = 1068;

// Units of the output buffer of the reconnect's driver connect.
constexpr int16_t kBaseReconnectOutUnits = 512;

// Stages that give a connection option its value (getOptionValue).
constexpr int32_t kBaseOptFromString = 0;
constexpr int32_t kBaseOptFromProfile = 1;
constexpr int32_t kBaseOptFromDataSource = 2;
constexpr int32_t kBaseOptFromDriver = 3;
constexpr int32_t kBaseOptFromDefault = 4;
constexpr int32_t kBaseOptNotFound = 5;
constexpr int32_t kBaseOptFromHook = 6;

// FailoverMode: after a lost connection, connect again and carry the
// statements over; with queries also repeated.
constexpr int32_t kBaseFailoverModeConnect = 1;
constexpr int32_t kBaseFailoverModeQueries = 2;

// FailoverGranularity: what a failover reports and checks. A failed
// re-preparation is reported from the first level, a failed re-positioning
// as a lost connection from the second; the third skips the comparison of
// the rows read again.
constexpr uint16_t kBaseFailoverGranularityPrepare = 1;
constexpr uint16_t kBaseFailoverGranularityPosition = 2;
constexpr uint16_t kBaseFailoverGranularityNoCompare = 3;

// Units of the ini buffers of the option lookup: the first read, and the
// second one for a value that filled the first.
constexpr int32_t kBaseOptionUnits = 4096;
constexpr int32_t kBaseOptionLongUnits = 32768;
// Units of a driver name taken from the connection string or the list of
// data sources.
constexpr int32_t kBaseDriverNameUnits = 1024;
// Units the completed connection string starts with.
constexpr size_t kBaseOutStringUnits = 512;
// Unused connection-string attributes the warning names; it counts the rest.
constexpr size_t kBaseUnusedAttributesNamed = 5;

// Exclusion bits of the TLS protocols in the TLS option words, and their
// mask.
constexpr uint32_t kBaseTlsNoSslV2 = 0x01000000;
constexpr uint32_t kBaseTlsNoSslV3 = 0x02000000;
constexpr uint32_t kBaseTlsNoTlsV1 = 0x04000000;
constexpr uint32_t kBaseTlsNoTlsV12 = 0x08000000;
constexpr uint32_t kBaseTlsNoTlsV11 = 0x10000000;
constexpr uint32_t kBaseTlsNoTlsV13 = 0x20000000;
constexpr uint32_t kBaseTlsProtocolMask = 0x3F000000;
// TLS flag: the connection runs on its fallback protocols.
constexpr uint32_t kBaseTlsFlagFellBack = 0x80;
