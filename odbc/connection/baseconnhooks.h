// The operations a driver's connection overrides (BaseConnectionHooks): the
// connection-level ODBC functions, the steps of a connect and the hooks the
// framework asks, in the order of the connection's virtual slots.
// BaseConnection derives from it first. A hook whose framework answer needs
// no connection state has its body here (defined in the file of the work it
// belongs to); the rest are pure here and BaseConnection gives their bodies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/kaexpected.h"
#include "odbc/core/basestmtlife.h"

struct BaseDriverAttr;
class BaseSqlStringW;
class BaseStatement;
class KaDataConverter;
class KaDataSink;
class KaDataSource;
class KaEscapeHost;
class KaEscapeWriter;
class KaScannerW;
class KaSortedArray;
class KaString;
class KaStringW;
class KaTokenW;
class KaValueParser;
class KaValueParserW;
struct KaEscapeBody;
enum EscapeKind : int32_t;

class BaseConnectionHooks {
public:
    // ---- Connection calls and the connect's steps --------------------------
    // The connection-level ODBC functions, run inside the frame their export
    // opens on this connection (baseRunApi); they open none of their own.
    [[nodiscard]] virtual int16_t browseConnect(const uint16_t* in, int16_t inLength, uint16_t* out,
                                                int16_t outCapacity, int16_t* outLength) noexcept = 0;
    [[nodiscard]] virtual int16_t connect(const uint16_t* dsn, int16_t dsnLength, const uint16_t* user,
                                          int16_t userLength, const uint16_t* password,
                                          int16_t passwordLength) noexcept = 0;
    [[nodiscard]] virtual int16_t driverConnect(void* window, const uint16_t* in, int16_t inLength, uint16_t* out,
                                                int16_t outCapacity, int16_t* outLength,
                                                uint16_t completion) noexcept = 0;
    [[nodiscard]] virtual int16_t disconnect() noexcept = 0;
    [[nodiscard]] virtual int16_t getConnectAttr(int32_t attribute, void* value, int32_t bufferLength,
                                                 int32_t* stringLength) noexcept = 0;
    // SQLGetFunctions; supported points at one flag, or at the 100-entry
    // array (SQL_API_ALL_FUNCTIONS) or the 250-word bitmap
    // (SQL_API_ODBC3_ALL_FUNCTIONS).
    [[nodiscard]] virtual int16_t getFunctions(uint16_t functionId, uint16_t* supported) noexcept = 0;
    [[nodiscard]] virtual int16_t getInfo(uint16_t infoType, void* value, int16_t bufferLength,
                                          int16_t* stringLength) noexcept = 0;
    [[nodiscard]] virtual int16_t nativeSql(const uint16_t* in, int32_t inLength, uint16_t* out, int32_t outCapacity,
                                            int32_t* outLength) noexcept = 0;
    // The driver's preparation of a statement text before its escapes are
    // translated (this form leaves it as it is); a failure has its diagnostic.
    virtual KaStatus preprocessSql(BaseSqlStringW* text) noexcept;
    // The text's escape clauses in the server's form: the parameter markers
    // seen, and in *flags what was found (kEscapeFound... of sql/escape.h).
    // This form
    // knows only the framework's own clauses and refuses every other.
    // A failure has its diagnostic.
    virtual KaStatus translateEscapes(BaseSqlStringW* text, int32_t forNativeSql, uint32_t* markers,
                                      int32_t* flags) noexcept = 0;
    [[nodiscard]] virtual int16_t setConnectAttr(int32_t attribute, void* value, int32_t length) noexcept = 0;
    // SQLEndTran on this connection.
    [[nodiscard]] virtual int16_t endTran(int16_t completionType) noexcept = 0;
    // The bulk export and validation, run inside the caller's frame of the
    // call (baseRunApi): the SQLRETURN.
    [[nodiscard]] virtual int16_t exportTableToFile(const char* table, const uint16_t* tableW, const char* file,
                                                    const uint16_t* fileW, int64_t codePage, int64_t errorTolerance,
                                                    int64_t warningTolerance, const char* log,
                                                    const uint16_t* logW) noexcept = 0;
    [[nodiscard]] virtual int16_t validateTableFromFile(const char* table, const uint16_t* tableW,
                                                        const char* description, const uint16_t* descriptionW,
                                                        char* messages, uint16_t* messagesW, int32_t bufferLength,
                                                        int32_t* messageCount) noexcept = 0;
    // The driver's statement object, constructed and registered with
    // this connection; a failure has its diagnostic.
    virtual KaExpected<BaseStatementOwner> createStatement() noexcept = 0;
    // The driver's own file name into out (capacity units with the
    // terminator).
    virtual KaStatus driverLibraryName(uint16_t* out, int32_t capacity) noexcept;
    // Text of driver resource string `id` into out (capacity with
    // the terminator); returns its length.
    virtual int32_t driverResourceStrA(uint32_t id, char* out, int32_t capacity) noexcept;
    virtual int32_t driverResourceStr(uint32_t id, uint16_t* out, int32_t capacity) noexcept;
    // Success when an implicit transaction may start.
    virtual KaStatus beginTranCheck() noexcept;
    // The server's commit (SQL_COMMIT) or rollback (SQL_ROLLBACK).
    virtual KaStatus autocommitChange(int16_t completionType) noexcept;
    // Non-zero when the attribute may be set in the given state: before the
    // open only the login and packet settings and the text modes, after it
    // the rest.
    [[nodiscard]] virtual int16_t attrAllowedNow(int32_t connected, int32_t attribute) noexcept = 0;
    // A failure refuses a physical connection just made for an application
    // connect.
    virtual KaStatus acceptNewConnection() noexcept;
    // Asked by bulk validation.
    virtual KaStatus bulkHook(int64_t* first, int64_t* second) noexcept;
    // Asked by enterApi and leaveApi; a failure fails the call.
    virtual KaStatus enterHook() noexcept;
    virtual KaStatus leaveHook() noexcept;
    // The connection lock while enlisted.
    virtual KaStatus lock() noexcept = 0;
    virtual KaStatus unlock() noexcept = 0;
    // XA enlistment.
    virtual KaStatus xaEnlist(void* transaction) noexcept;
    virtual KaStatus xaDelist(void* transaction) noexcept;
    // The bulk load; 1 (failure, nothing posted) in this class.
    [[nodiscard]] virtual int16_t loadTableFromFile(const uint16_t* table, const uint16_t* dataFile,
                                                    int64_t errorTolerance, int64_t warningTolerance,
                                                    const uint16_t* description, const uint16_t* log,
                                                    const uint16_t* discard, int64_t firstRecord, int64_t recordCount,
                                                    int64_t readBufferKb) noexcept;
    // Reads the driver's own options after the framework's (parser null for
    // SQLConnect); a failure has its diagnostic.
    virtual KaStatus readDriverOptions(KaValueParserW* parser, void* window) noexcept;
    // The driver's physical open of one connect attempt; a failure has its
    // diagnostics (their SQLSTATE index decides on a retry).
    virtual KaStatus openPhysical() noexcept;
    // Closes the link of the physical open.
    virtual KaStatus closePhysical() noexcept;
    // One attempt of SQLDriverConnect: the driver checks its attributes and
    // completes the connect (completeConnect).
    virtual KaStatus connectWithAttrs(void* window, uint16_t completion, KaValueParserW* parser) noexcept = 0;
    // The value of a connection attribute the framework asks of the driver
    // for itself (SQL_ATTR_CONNECTION_DEAD, for the pool and the
    // disconnect); the driver may ask its server. A failure has its
    // diagnostic.
    virtual KaStatus getConnectAttrDefault(int32_t attribute, uint32_t* value) noexcept = 0;
    // Asked before the options are read; a dialog may fill the parser or set
    // *cancelled. Without a dialog library nothing is asked.
    virtual KaStatus promptHook(void* window, uint16_t completion, int32_t* cancelled, KaValueParserW* parser) noexcept;
    // A further source of option values after the ini files, or null.
    virtual KaValueParserW* optionSourceHook() noexcept;
    // The server keywords: long keywords, short keywords and defaults, each
    // a run of NUL-terminated texts ended by an empty one; null when the
    // driver has none. A keyword starting with "*" is optional.
    virtual const uint16_t* hostKeyword() noexcept;
    virtual const uint16_t* hostKeywordShort() noexcept;
    virtual const uint16_t* hostKeywordAlt() noexcept;
    // The alternate servers and the retry settings of a connect.
    virtual KaStatus getAlternateServers(uint16_t** list, uint64_t* retryCount, uint64_t* retryDelay,
                                         int32_t* loadBalance, KaValueParserW* parser) noexcept = 0;
    // The driver's own server list (driverServersFlag); *list null when it
    // gives none.
    virtual KaStatus driverServers(uint16_t** list) noexcept;
    // One SQLGetInfo answer without the call's entry step, for the
    // framework's own use during a connect; an ODBC return code.
    [[nodiscard]] virtual int16_t getInfoValue(uint16_t infoType, void* value, int16_t bufferLength,
                                               int16_t* stringLength) noexcept = 0;

    // ---- Browse connect and the 8-bit hooks -------------------------------
    // The driver's text for a browse reply after "=" (its choices, say) in
    // text: 1 when it gives one, 0 when not, -1 on failure (posted).
    [[nodiscard]] virtual int16_t browseAttrHook(const uint16_t* shortKey, KaStringW& text, const BaseDriverAttr* table,
                                                 uint32_t count) noexcept;
    // Opens the connection once a browse has every attribute it needs, from
    // the accumulated attributes: success when the open was made, whatever
    // it reported (its errors tell a failed open); a failure when it could
    // not start.
    virtual KaStatus openBrowsed(KaValueParserW* parser) noexcept = 0;
    virtual KaStatus openBrowsedA(KaValueParser* parser) noexcept = 0;
    // The 8-bit forms of the hooks, called instead of the UTF-16 ones for a
    // driver without kBaseConnUnicodeDriver. The option and connect forms
    // refuse with HY000 unless the driver supplies them; the prompt asks
    // nothing and there is no further option source.
    virtual KaStatus readDriverOptionsA(KaValueParser* parser, void* window) noexcept;
    virtual KaStatus promptHookA(void* window, uint16_t completion, int32_t* cancelled, KaValueParser* parser) noexcept;
    virtual KaValueParser* optionSourceHookA() noexcept;
    virtual KaStatus connectWithAttrsA(void* window, uint16_t completion, KaValueParser* parser) noexcept;

    // ---- Information types and connection attributes ----------------------
    // The driver's answer for an info type its table leaves to it: *value a
    // number, or a UTF-16 text allocated for the caller (*kind
    // kBaseInfoText); an info type it does not handle leaves both alone. 0,
    // or 1 with the diagnostic.
    virtual KaStatus driverInfoValue(uint16_t infoType, uint64_t* value, int32_t* kind) noexcept;
    // The generic read of a connection attribute: numbers as 32 bits (the
    // quiet-mode handle as 64), texts into bufferLength bytes. A failure has
    // its diagnostic.
    virtual KaStatus getConnectAttrDefault(int32_t attribute, void* value, int32_t bufferLength,
                                           int32_t* outLength) noexcept = 0;
    // The generic store of a connection attribute; a failure has its
    // diagnostic.
    virtual KaStatus setConnectAttrDefault(int32_t attribute, void* value, int32_t length) noexcept = 0;
    // *supported SQL_TRUE when the driver offers the ODBC function, else
    // SQL_FALSE.
    virtual KaStatus functionSupported(uint16_t functionId, uint16_t* supported) noexcept;

    // ---- Connection pooling (odbc/pool/basepool.h) -------------------------
    // Resets option-derived state when a pooled connection is taken again
    // with ConnectionReset on; the driver's override also opens a new
    // session. A failure has its diagnostics (a link failure drops the
    // connection from its pool).
    virtual KaStatus resetConnection() noexcept = 0;

    // ---- Object pools (odbc/connection/baseconnobjpools.cpp)----------------
    // The driver's own kinds of sinks, sources and converters (kind 0 and
    // kinds the framework does not know); the framework's default posts
    // HY000 and gives null.
    virtual KaDataSink* newSinkKind(int32_t kind) noexcept = 0;
    virtual KaDataSource* newSourceKind(int32_t kind) noexcept = 0;
    virtual KaDataConverter* newConverterKind(int32_t kind) noexcept = 0;

    // ---- Driver hooks the framework answers itself -------------------------
    // One outer join of an escape body, asked by the host's escape walk (the
    // arguments are the host's); this form writes it in the host's notation.
    virtual KaStatus translateOuterJoin(KaEscapeHost& host, KaScannerW& scanner, KaTokenW& token,
                                        KaEscapeWriter& writer, uint64_t* bodyLength, int32_t mode, int32_t joinKind,
                                        const uint16_t* leftText, uint64_t leftLength) noexcept;
    // The server's form of one escape clause, UTF-16 and narrow; these forms
    // know none and refuse with HY000.
    virtual KaStatus translateEscape(const KaEscapeBody& body, KaStringW& out, EscapeKind kind, uint32_t code) noexcept;
    virtual KaStatus translateEscapeA(const char* body, size_t length, KaString& out, int32_t kind,
                                      uint32_t code) noexcept;
    // Asked by the conversion engine for a binary value of sqlType: non-zero
    // copies the bytes as they are instead of the type's binary image.
    virtual int32_t convertHook(int16_t sqlType) noexcept;
    // A driver's own column listing; the framework never asks it, so this
    // form posts HY000 and answers 0.
    virtual int16_t columnsHook() noexcept;
    // First step of resetForReuse; a failure fails the reset.
    virtual KaStatus resetHook() noexcept;
    // Socket buffer sizes when the options give none; -1: the system's.
    virtual int64_t defaultSendBufferSize() noexcept;
    virtual int64_t defaultReceiveBufferSize() noexcept;
    // Asked when a statement could not follow its connection over a
    // reconnect; 0.
    virtual int16_t statementFailoverHook(BaseStatement* statement) noexcept;
    // Registers a resource text on this connection and gives its id (*id);
    // this form has no per-connection texts: *id 0, HY000, a failure.
    virtual KaStatus addResourceString(const uint16_t* text, uint32_t* id) noexcept;
    // COLUMN_SIZE a catalog result reports for sqlType with the size the
    // driver stored; qualifier 2 keeps a BIGINT's stored size, 0 gives its
    // digits, anything else its digits with the sign.
    virtual int32_t typeColumnSize(int16_t sqlType, int32_t size, const uint16_t* typeName, int32_t qualifier,
                                   int32_t binaryPrecision) noexcept;
    // Rewrites quotes inside the literals of a statement text (units long,
    // NUL-terminated) in place, keeping its length; this form leaves it as
    // it is. A failure has its diagnostic.
    virtual KaStatus fixQuotedLiterals(uint16_t* text, int64_t units) noexcept;
    // 0 when a WCHAR or WVARCHAR column of this type name is listed as CHAR
    // or VARCHAR by SQLColumns; 1 keeps it wide.
    virtual int16_t columnsWideTypes(int32_t reserved, const uint16_t* typeName) noexcept;
    // SQLGetTypeInfo's rows (GetTypeRowInfo) for the requested type before
    // they are sorted; a failure (with its diagnostic) fails the call.
    virtual KaStatus typeInfoHook(KaSortedArray* rows, int16_t dataType) noexcept;
    // One classified escape clause of the host's walk: NATIVE and REFRESH
    // here, every other kind through translateEscape.
    virtual KaStatus dispatchEscape(KaEscapeHost& host, const KaEscapeBody& body, KaStringW& out, EscapeKind kind,
                                    uint32_t code) noexcept;
    // A spare slot that keeps the slots after it in their places: never
    // called, and no driver overrides it.
    virtual int16_t spareHook() noexcept;

protected:
    // Only BaseConnection derives from it, and a connection is deleted as
    // one.
    BaseConnectionHooks() noexcept = default;
    ~BaseConnectionHooks() = default;
};
