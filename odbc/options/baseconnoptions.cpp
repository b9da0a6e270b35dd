// What the connection's option values do to themselves: their defaults
// from the keyword table, the texts they let go of, what a connect forgets,
// the cursor operations the driver's answers give and the TLS protocols of
// one attempt.
#include "odbc/options/baseconnoptions.h"

#include <sql.h>
#include <sqlext.h>

#include "odbc/options/baseconnconst.h"

BaseConnectionOptions::BaseConnectionOptions() noexcept
{
    baseStoreKeywordDefaults(*this);
}

namespace {

constexpr uint64_t kEmulationDefault = 0x1FE40;

// The pair rule: for each driver cursor bit, what the driver does itself
// (low bits) or what the framework must emulate (high bits).
uint64_t cursorOps(uint32_t driver, uint64_t emulated) noexcept
{
    struct Pair {
        uint32_t bit;
        bool needsEmulable;
        uint64_t has;
        uint64_t lacks;
    };
    const Pair pairs[] = {
        {SQL_CA1_POS_DELETE, true, 0x2, 0x20000},  {SQL_CA1_POS_UPDATE, true, 0x1, 0x10000},
        {SQL_CA1_POS_REFRESH, true, 0x4, 0x40000}, {SQL_CA1_POS_POSITION, true, 0x8, 0x80000},
        {SQL_CA1_BULK_ADD, true, 0x10, 0x100000},  {SQL_CA1_LOCK_NO_CHANGE, true, 0x20, 0x200000},
        {SQL_CA1_BOOKMARK, false, 0x40, 0x400000}, {SQL_CA1_LOCK_UNLOCK, false, 0x100, 0},
        {SQL_CA1_LOCK_EXCLUSIVE, false, 0x80, 0},
    };
    uint64_t ops = 0;
    for (const Pair& p : pairs) {
        if (p.needsEmulable && (emulated & p.bit) == 0)
            continue;
        ops |= (driver & p.bit) != 0 ? p.has : p.lacks;
    }
    return ops;
}

}  // namespace

void BaseConnectionOptions::releaseTexts() noexcept
{
    RamWipedText* texts[] = {&tls.allowedOpenSSLVersions,
                             &proxy.proxyHost,
                             &proxy.proxyUser,
                             &proxy.proxyPassword,
                             &tls.cipherList,
                             &tls.prngSeedFile,
                             &tls.trustStore,
                             &tls.trustStorePassword,
                             &tls.keyStore,
                             &tls.keyStorePassword,
                             &tls.keyPassword,
                             &tls.hostNameInCertificate,
                             &tls.sslLibName,
                             &tls.cryptoLibName,
                             &packetLog.packetLoggingFilePrefix};
    for (RamWipedText* text : texts)
        text->reset();
}

void BaseConnectionOptions::forgetConnect() noexcept
{
    initializationString.reset();
    proxy.proxyPort = 0;
    proxy.proxyMode = 0;
    tls.tlsTunnel = false;
    tls.forgetProtocols();
}

void BaseTlsOptions::forgetProtocols() noexcept
{
    tlsProtocols = 0;
    tlsFallbackProtocols = 0;
    tlsFlags = 0;
    cryptoProtocolExplicit = false;
}

void BaseConnectionOptions::resetConnectState() noexcept
{
    failoverPreconnect = false;
    failoverGranularity = 0;
    workarounds = 0;
}

// ---- The cursor operations the driver's answers give -------------------------

uint64_t& BaseCursorOptions::driverCursorOps(uint16_t attributes1) noexcept
{
    return attributes1 == SQL_DYNAMIC_CURSOR_ATTRIBUTES1  ? dynamicCursorOps
           : attributes1 == SQL_KEYSET_CURSOR_ATTRIBUTES1 ? keysetCursorOps
                                                          : staticCursorOps;
}

void BaseCursorOptions::beginDriverCursors(bool readOnly) noexcept
{
    if (readOnly)
        emulatedCursorAttrs &= ~static_cast<uint64_t>(0x10C00);
    keysetCursorOps = dynamicCursorOps = staticCursorOps = forwardCursorOps = 0;
}

void BaseCursorOptions::recordDriverCursor(uint16_t attributes1, uint32_t first) noexcept
{
    if (first != 0)
        driverCursorOps(attributes1) = cursorOps(first, emulatedCursorAttrs);
}

void BaseCursorOptions::completeDriverCursor(uint16_t attributes1, uint32_t first, uint32_t second) noexcept
{
    uint64_t& ops = driverCursorOps(attributes1);
    // A driver without static cursors gets the framework's: the cursor
    // cache (0x800000) and whatever positioned work it emulates.
    if (attributes1 == SQL_STATIC_CURSOR_ATTRIBUTES1 && first == 0 && staticCursorEmulation) {
        if (emulatedCursorAttrs == kEmulationDefault) {
            staticCursorOps = 0xFF0000;
        } else {
            const uint64_t e = emulatedCursorAttrs;
            staticCursorOps =
                ((e & SQL_CA1_POS_UPDATE) != 0 ? 0x10000 : 0) | ((e & SQL_CA1_POS_DELETE) != 0 ? 0x20000 : 0) |
                ((e & SQL_CA1_POS_POSITION) != 0 ? 0x80000 : 0) | ((e & SQL_CA1_POS_REFRESH) != 0 ? 0x40000 : 0) |
                ((e & SQL_CA1_BULK_ADD) != 0 ? 0x100000 : 0) |
                ((e & SQL_CA1_LOCK_NO_CHANGE) != 0 ? 0xE00000 : 0xC00000);
        }
    }
    // The driver's second attributes describe the cursor of that type,
    // the emulated one included: it counts its rows as the driver says.
    if (ops != 0 && (second & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) != 0)
        ops |= 0x200;
}

void BaseCursorOptions::recordForwardCursor(uint32_t first) noexcept
{
    if (first == 0)
        return;
    uint32_t d = first;
    uint64_t e = emulatedCursorAttrs;
    if ((e & SQL_CA1_BULK_ADD) != 0)
        forwardCursorOps |= (d & SQL_CA1_BULK_ADD) != 0 ? 0x10 : 0x100000;
    if ((d & SQL_CA1_BOOKMARK) != 0)
        forwardCursorOps |= 0x40;
    else if (keysetCursorOps != 0 || dynamicCursorOps != 0 || staticCursorOps != 0)
        forwardCursorOps |= 0x400000;
    if ((e & SQL_CA1_LOCK_NO_CHANGE) != 0)
        forwardCursorOps |= (d & SQL_CA1_LOCK_NO_CHANGE) != 0 ? 0x20 : 0x200000;
    if ((d & SQL_CA1_LOCK_UNLOCK) != 0)
        forwardCursorOps |= 0x100;
    if ((d & SQL_CA1_LOCK_EXCLUSIVE) != 0)
        forwardCursorOps |= 0x80;
}

void BaseCursorOptions::limitToReadOnly() noexcept
{
    keysetCursorOps &= 0x40FFFF;
    dynamicCursorOps &= 0x40FFFF;
    staticCursorOps &= 0xC0FFFF;
    forwardCursorOps &= 0x40FFFF;
}

// ---- The fallback protocols of one attempt ----------------------------------

uint32_t BaseTlsOptions::offerFallbackProtocols() noexcept
{
    uint32_t primary = tlsProtocols;
    tlsProtocols = tlsFallbackProtocols;
    tlsFlags |= kBaseTlsFlagFellBack;
    return primary;
}

void BaseTlsOptions::offerPrimaryProtocols(uint32_t primary) noexcept
{
    tlsProtocols = primary;
    tlsFlags &= ~kBaseTlsFlagFellBack;
}
