// The private copy of a statement's APD that select failover keeps to run a
// query again after a reconnect: its records point at copies of the values
// of the execution they were saved from, copies the records own. Made and
// filled by BaseFailoverState.
#pragma once
#include <cstdint>

#include "foundation/kaowner.h"
#include "odbc/desc/basedesc.h"

class BaseConnection;

// A parameter record of the copy. Its data, indicator and octet-length
// pointers are read as an application's would be; the blocks they point at
// belong to the record.
class BaseReplayParamRecord : public BaseAXDRecord {
public:
    BaseReplayParamRecord() noexcept = default;
    ~BaseReplayParamRecord() override;

    // Points the record at these copies (any may be empty); the copies held
    // before go back.
    void keep(RamPtr<uint8_t> data, RamPtr<int64_t> indicator, RamPtr<int64_t> octets) noexcept;

private:
    RamPtr<uint8_t> keptData;
    RamPtr<int64_t> keptIndicator;
    RamPtr<int64_t> keptOctets;
};

// The APD copy, made automatically for its statement: record 0 inside the
// object, like any instantiated application descriptor, and the row's
// operation kept beside it.
class BaseReplayApd : public BaseAXD {
public:
    explicit BaseReplayApd(BaseConnection* connection) noexcept;
    ~BaseReplayApd() override;

    BaseRecord* newRecord(int64_t n) noexcept override;
    BaseReplayParamRecord* replayRecord(int64_t n) const noexcept
    {
        return static_cast<BaseReplayParamRecord*>(record(n));
    }
    // Points arrayStatusPtr at this copy of the row's operation.
    void keepRowStatus(RamPtr<uint16_t> status) noexcept;

    BaseReplayParamRecord record0;

private:
    RamPtr<uint16_t> keptRowStatus;
};
