// The parameter copy of select failover: records that own the values they
// point at, and the descriptor made of them.
#include "odbc/statement/basereplayapd.h"

#include <utility>

BaseReplayParamRecord::~BaseReplayParamRecord() = default;

void BaseReplayParamRecord::keep(RamPtr<uint8_t> data, RamPtr<int64_t> indicator, RamPtr<int64_t> octets) noexcept
{
    keptData = std::move(data);
    keptIndicator = std::move(indicator);
    keptOctets = std::move(octets);
    dataPtr = keptData.get();
    indicatorPtr = keptIndicator.get();
    octetLengthPtr = keptOctets.get();
}

BaseReplayApd::BaseReplayApd(BaseConnection* conn) noexcept : BaseAXD(conn)
{
    adoptEmbedded(&record0);
    markAutomatic();
}

BaseReplayApd::~BaseReplayApd()
{
    releaseEmbedded();
}

BaseRecord* BaseReplayApd::newRecord(int64_t) noexcept
{
    auto* rec = new BaseReplayParamRecord();
    if (rec != nullptr)
        rec->owner = this;
    return rec;
}

void BaseReplayApd::keepRowStatus(RamPtr<uint16_t> status) noexcept
{
    keptRowStatus = std::move(status);
    arrayStatusPtr = keptRowStatus.get();
}
