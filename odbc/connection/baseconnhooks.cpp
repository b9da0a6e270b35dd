// The framework's bodies of the driver hooks (baseconnhooks.h) it answers
// itself where a driver adds nothing, and the escape host through which the
// escape walk reaches the connection's hooks.
#include <sql.h>
#include <sqlext.h>

#include "convert/basecvt.h"
#include "convert/sqltypes.h"
#include "foundation/kaarray.h"
#include "kamessages.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseconnhooks.h"
#include "odbc/connection/basecatalogtables.h"
#include "odbc/core/baseerr.h"
#include "odbc/options/kavalueparser.h"
#include "sql/basesql.h"
#include "sql/escape.h"

namespace {

// The escape walk of sql/ asks its host; this host hands each question to
// the connection's hooks, so a driver overrides them on its connection.
class ConnectionEscapeHost : public KaEscapeHost {
public:
    explicit ConnectionEscapeHost(BaseConnection& owner) noexcept : connection(owner) {}

    KaStatus dispatchEscape(const KaEscapeBody& body, KaStringW& out, EscapeKind kind, uint32_t code) noexcept override
    {
        return connection.dispatchEscape(*this, body, out, kind, code);
    }
    KaStatus translateEscape(const KaEscapeBody& body, KaStringW& out, EscapeKind kind, uint32_t code) noexcept override
    {
        return connection.translateEscape(body, out, kind, code);
    }
    KaStatus translateOuterJoin(KaScannerW& scanner, KaTokenW& token, KaEscapeWriter& writer, uint64_t* bodyLength,
                                int32_t mode, int32_t joinKind, const uint16_t* leftText,
                                uint64_t leftLength) noexcept override
    {
        return connection.translateOuterJoin(*this, scanner, token, writer, bodyLength, mode, joinKind, leftText,
                                             leftLength);
    }

private:
    BaseConnection& connection;
};

}  // namespace

int32_t baseTypeColumnSize(int16_t sqlType, int32_t size, int32_t qualifier, int32_t binaryPrecision) noexcept
{
    // A variant column of a server that gives no size.
    constexpr int32_t kVariantColumnSize = 8000;
    const BaseSqlTypeFacts& facts = baseSqlTypeFacts(sqlType);
    if (sqlType == kBaseSqlVariant)
        return kVariantColumnSize;
    // Qualifier 2 is a stored description, whose size stands; otherwise the
    // digits of a 64-bit number, one more when its sign counts.
    if (sqlType == SQL_BIGINT)
        return qualifier == 2 ? size : qualifier == 0 ? facts.precision : facts.unsignedPrecision;
    if (binaryPrecision != 0 && facts.bitPrecision != 0)
        return facts.bitPrecision;
    return facts.precision != 0 ? facts.precision : size;
}

KaStatus BaseConnection::translateEscapes(BaseSqlStringW* text, int32_t forNativeSql, uint32_t* markers,
                                          int32_t* flags) noexcept
{
    ConnectionEscapeHost host(*this);
    return translateEscapesFound(host, *text, forNativeSql, markers, flags);
}

// Reached only through a host that names an outer-join notation, which no
// host of this driver does (sql/outerjoin.cpp says why it is kept).
KaStatus BaseConnectionHooks::translateOuterJoin(KaEscapeHost& host, KaScannerW& scanner, KaTokenW& token,
                                                 KaEscapeWriter& writer, uint64_t* bodyLength, int32_t mode,
                                                 int32_t joinKind, const uint16_t* leftText,
                                                 uint64_t leftLength) noexcept
{
    return host.KaEscapeHost::translateOuterJoin(scanner, token, writer, bodyLength, mode, joinKind, leftText,
                                                 leftLength);
}

KaStatus BaseConnectionHooks::translateEscape(const KaEscapeBody&, KaStringW&, EscapeKind, uint32_t) noexcept
{
    basePostErrorMsg(kBaseIdxGeneralError, MSG_ESCAPE_NO_SERVER_FORM);
    return KaStatus::failure();
}

KaStatus BaseConnectionHooks::translateEscapeA(const char*, size_t, KaString&, int32_t, uint32_t) noexcept
{
    basePostErrorMsg(kBaseIdxGeneralError, MSG_ESCAPE_NO_SERVER_FORM);
    return KaStatus::failure();
}

int32_t BaseConnectionHooks::convertHook(int16_t) noexcept
{
    return 0;
}

int16_t BaseConnectionHooks::columnsHook() noexcept
{
    basePostError(kBaseIdxGeneralError);
    return 0;
}

KaStatus BaseConnectionHooks::resetHook() noexcept
{
    return KaStatus::success();
}

int64_t BaseConnectionHooks::defaultSendBufferSize() noexcept
{
    return -1;
}

int64_t BaseConnectionHooks::defaultReceiveBufferSize() noexcept
{
    return -1;
}

int16_t BaseConnectionHooks::statementFailoverHook(BaseStatement*) noexcept
{
    return 0;
}

KaStatus BaseConnectionHooks::addResourceString(const uint16_t*, uint32_t* id) noexcept
{
    if (id != nullptr)
        *id = 0;
    basePostError(kBaseIdxGeneralError)->appendText(" addResourceString");
    return KaStatus::failure();
}

int32_t BaseConnectionHooks::typeColumnSize(int16_t sqlType, int32_t size, const uint16_t*, int32_t qualifier,
                                            int32_t binaryPrecision) noexcept
{
    return baseTypeColumnSize(sqlType, size, qualifier, binaryPrecision);
}

KaStatus BaseConnectionHooks::fixQuotedLiterals(uint16_t*, int64_t) noexcept
{
    return KaStatus::success();
}

int16_t BaseConnectionHooks::columnsWideTypes(int32_t, const uint16_t*) noexcept
{
    return 1;
}

KaStatus BaseConnectionHooks::typeInfoHook(KaSortedArray*, int16_t) noexcept
{
    return KaStatus::success();
}

KaStatus BaseConnectionHooks::dispatchEscape(KaEscapeHost& host, const KaEscapeBody& body, KaStringW& out,
                                             EscapeKind kind, uint32_t code) noexcept
{
    return host.KaEscapeHost::dispatchEscape(body, out, kind, code);
}

int16_t BaseConnectionHooks::spareHook() noexcept
{
    return 0;
}
