// BaseNarrowBridge: a connection's hooks in the form its driver takes. A
// driver without kBaseConnUnicodeDriver gets an 8-bit copy of the UTF-16
// attribute parser in the application code page, whose used-marks (and,
// after a prompt or a connect attempt, attributes) come back into the
// UTF-16 one. Used by the connect paths of odbc/connection/.
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"
#include "odbc/connection/baseconn.h"

class KaValueParser;
class KaValueParserW;

class BaseNarrowBridge {
public:
    explicit BaseNarrowBridge(BaseConnection& conn) noexcept : conn_(conn) {}

    // The driver takes 8-bit parsers.
    bool active() const noexcept { return (conn_.connectionFlags & kBaseConnUnicodeDriver) == 0; }
    // A new 8-bit parser holding the UTF-16 parser's attributes (null after
    // the diagnostic); its used-marks copied back; its attributes set back
    // in the UTF-16 parser (credentials encrypted again under the
    // connection key).
    KaValueParser* makeNarrowParser(KaValueParserW* parser) noexcept;
    void copyUsedMarks(const KaValueParser* narrow, KaValueParserW* parser) noexcept;
    KaStatus copyNarrowAttributes(KaValueParser* narrow, KaValueParserW* parser) noexcept;
    // The connection's hooks, through the 8-bit forms when the bridge is
    // active.
    KaStatus readDriverOptions(KaValueParserW* parser, void* window) noexcept;
    KaStatus promptHook(void* window, uint16_t completion, int32_t* cancelled, KaValueParserW* parser) noexcept;
    KaStatus connectWithAttrs(void* window, uint16_t completion, KaValueParserW* parser) noexcept;
    // The option from the 8-bit option-source hook as new UTF-16 text (*out
    // null when it has none).
    KaStatus hookValue(const uint16_t* shortKey, const uint16_t* longKey, uint16_t** out) noexcept;

private:
    BaseConnection& conn_;
};
