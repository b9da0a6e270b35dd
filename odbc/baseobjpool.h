// The pools of sinks, sources and converters that the physical connection
// and each statement keep (odbc/baseobjpool.cpp): their kinds, their depth
// and the stacks themselves. A statement hands an object back to its
// connection's pool of the same kind, so both are sized by these.
#pragma once
#include <cstdint>

class KaDataConverter;
class KaDataSink;
class KaDataSource;

// Kinds of pooled sinks and sources (they share one numbering) and of
// pooled converters; kinds at or above these are never pooled.
constexpr int kBaseStreamKinds = 5;
constexpr int kBaseConverterKinds = 7;
// Objects kept per kind.
constexpr int kBasePoolDepth = 256;

// One stack per kind, the object released last on top. Whatever the stacks
// hold when they go is deleted with them: an owner's members that hand
// objects back as they go (a descriptor's long-data sinks) are declared
// after its pools.
struct BaseObjectPools {
    BaseObjectPools() noexcept = default;
    ~BaseObjectPools() { empty(); }
    BaseObjectPools(const BaseObjectPools&) = delete;
    BaseObjectPools& operator=(const BaseObjectPools&) = delete;

    // Deletes every pooled object of every kind, kind 0 included (the
    // driver's own objects are pooled like the others).
    void empty() noexcept;

    KaDataSink* sinkPool[kBaseStreamKinds][kBasePoolDepth] = {};
    KaDataSource* sourcePool[kBaseStreamKinds][kBasePoolDepth] = {};
    KaDataConverter* converterPool[kBaseConverterKinds][kBasePoolDepth] = {};
    uint64_t sinkCount[kBaseStreamKinds] = {};
    uint64_t sourceCount[kBaseStreamKinds] = {};
    uint64_t converterCount[kBaseConverterKinds] = {};
};
