// One connect attempt's completion: the recorded settings replayed, the
// driver's physical open (with one retry on older TLS protocols when the
// user allowed them), and the SQLGetInfo answers the framework keeps for
// the connection's life.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "foundation/fast.h"
#include "foundation/kaerror.h"
#include "foundation/ram.h"
#include "foundation/kastr.h"
#include "kamessages.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseinfo.h"

namespace {

// OpenSSL's reasons for a protocol the peer refuses.
const char* const kRefusedProtocol[] = {"14077102", "unsupported protocol", "140943E8"};

bool refusedProtocol(KaErrorList* list) noexcept
{
    for (size_t i = 0; i < list->recordCount(); ++i) {
        KaError* record = list->recordAt(i);
        if (record == nullptr || record->isWarning())
            continue;
        const char* text = record->messageA();
        if (text == nullptr)
            continue;
        for (const char* reason : kRefusedProtocol)
            if (std::strstr(text, reason) != nullptr)
                return true;
    }
    return false;
}

// The protocols an option word offers, for the diagnostic.
void offeredProtocols(uint32_t options, char* out, size_t size) noexcept
{
    struct Name {
        uint32_t bit;
        const char* name;
    };
    const Name names[] = {{kBaseTlsNoSslV2, "SSLv2"},    {kBaseTlsNoSslV3, "SSLv3"},    {kBaseTlsNoTlsV1, "TLSv1"},
                          {kBaseTlsNoTlsV11, "TLSv1.1"}, {kBaseTlsNoTlsV12, "TLSv1.2"}, {kBaseTlsNoTlsV13, "TLSv1.3"}};
    size_t w = 0;
    out[0] = 0;
    for (const Name& n : names) {
        if ((options & n.bit) != 0)
            continue;
        const char* parts[2] = {w != 0 ? ", " : "", n.name};
        for (const char* s : parts)
            for (; *s != 0 && w + 1 < size; ++s)
                out[w++] = *s;
    }
    out[w] = 0;
}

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

// ---- Default driver answers -------------------------------------------------

KaStatus BaseConnection::getConnectAttrDefault(int32_t attribute, uint32_t* value) noexcept
{
    if (attribute == SQL_ATTR_CONNECTION_DEAD) {
        *value = isConnected() ? SQL_CD_FALSE : SQL_CD_TRUE;
        return KaStatus::success();
    }
    basePostError(kBaseIdxNotSupported);
    return KaStatus::failure();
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

// ---- The attempt ------------------------------------------------------------

KaStatus BaseConnection::completeConnect() noexcept
{
    applyBufferedEvents();
    if (catalogTables.patchRemarks(options().catalogRemarksDataType, options().catalogRemarksColumnSize).failed())
        return KaStatus::failure();
    if (openPhysical().failed()) {
        KaErrorList* list = KaErrorCurrentList();
        uint32_t primary = options().tls.tlsProtocols & kBaseTlsProtocolMask;
        uint32_t fallback = options().tls.tlsFallbackProtocols & kBaseTlsProtocolMask;
        if (list == nullptr || primary == fallback || !refusedProtocol(list))
            return KaStatus::failure();
        char tried[64];
        offeredProtocols(options().tls.tlsProtocols, tried, sizeof tried);
        // An attacker on the path can make any handshake fail: an older
        // protocol is offered only when the user named it.
        if (!options().tls.cryptoProtocolExplicit) {
            basePostErrorMsg(kBaseIdxUnableToConnect, MSG_TLS_PROTOCOL_REFUSED)->addParamText(tried);
            return KaStatus::failure();
        }
        list->clear();
        uint32_t kept = options_.tls.offerFallbackProtocols();
        const KaStatus status = openPhysical();
        // The fallback serves this attempt only: a later attempt or a
        // reconnect offers the strongest protocol first again.
        options_.tls.offerPrimaryProtocols(kept);
        if (status.failed()) {
            char fellBack[64];
            offeredProtocols(options().tls.tlsFallbackProtocols, fellBack, sizeof fellBack);
            basePostErrorMsg(kBaseIdxUnableToConnect, MSG_TLS_PROTOCOL_REFUSED)->addParamText(fellBack);
            return KaStatus::failure();
        }
    }
    catalogTables.scanTypeTable();
    options_.cursor.offerStaticEmulation();
    return readServerInfo();
}

KaStatus BaseConnection::readServerInfo() noexcept
{
    uint32_t number = 0;
    int16_t length = 0;
    auto ask = [&](uint16_t type) noexcept {
        number = 0;
        return SQL_SUCCEEDED(getInfoValue(type, &number, sizeof number, &length));
    };
    uint16_t text[kBaseResourceTextUnits];
    auto askText = [&](uint16_t type) noexcept {
        text[0] = 0;
        return SQL_SUCCEEDED(getInfoValue(type, text, sizeof text, &length));
    };
    if (!ask(SQL_DEFAULT_TXN_ISOLATION))
        return KaStatus::failure();
    txnIsolation = number;
    connectionFlags |= kBaseConnConnected;
    // An ODBC 2 application expects updatable statements by default.
    defaultConcurrency = env != nullptr && env->odbc2Mode ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
    if (!askText(SQL_DBMS_NAME))
        return KaStatus::failure();
    size_t n = strLenOrZeroW(text);
    dbmsName = ramMake<uint16_t>(n + 1);
    if (dbmsName == nullptr)
        return KaStatus::failure();
    std::memcpy(dbmsName.get(), text, (n + 1) * 2);
    applyBufferedEvents();
    if (!askText(SQL_DATA_SOURCE_READ_ONLY))
        return KaStatus::failure();
    bool readOnly = text[0] == 'Y';
    options_.cursor.beginDriverCursors(readOnly);
    const uint16_t kinds[][2] = {
        {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
        {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
        {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2},
    };
    for (const auto& kind : kinds) {
        if (!ask(kind[0]))
            return KaStatus::failure();
        uint32_t first = number;
        options_.cursor.recordDriverCursor(kind[0], first);
        if (!ask(kind[1]))
            return KaStatus::failure();
        options_.cursor.completeDriverCursor(kind[0], first, number);
    }
    // The emulated static cursor is offered as the driver's own would be.
    if ((options_.cursor.staticCursorOps & 0x800000) != 0)
        infoFlags |= kBaseInfoStaticCursors;
    else
        infoFlags &= ~kBaseInfoStaticCursors;
    if (!ask(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1))
        return KaStatus::failure();
    options_.cursor.recordForwardCursor(number);
    if (readOnly)
        options_.cursor.limitToReadOnly();
    if (!askText(SQL_NEED_LONG_DATA_LEN))
        return KaStatus::failure();
    if ((text[0] == 'Y' || text[0] == 'y') && text[1] == 0) {
        needLongDataLen = true;
    } else if ((text[0] == 'N' || text[0] == 'n') && text[1] == 0) {
        needLongDataLen = false;
    } else {
        basePostErrorMsg(kBaseIdxGeneralError, MSG_SQL_NEED_LONG_DATA_LEN_INVALID)
            ->addParamText(" SQL_NEED_LONG_DATA_LEN returned ")
            ->addParamW(text);
        return KaStatus::failure();
    }
    return KaStatus::success();
}

KaStatus BaseConnection::getInfoChar(uint16_t infoType, uint16_t* out) noexcept
{
    uint16_t text[kBaseResourceTextUnits];
    text[0] = 0;
    int16_t length = 0;
    if (!SQL_SUCCEEDED(getInfoValue(infoType, text, sizeof text, &length)))
        return KaStatus::failure();
    *out = text[0];
    return KaStatus::success();
}
