// The server passes of a connect: the primary server and the alternates of
// ALTERNATESERVERS tried in turn, the retry passes with their delay, load
// balancing, and what a later reconnect needs from the attempt that worked.
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <iterator>
#include <cstring>

#include "foundation/errpost.h"
#include "foundation/fast.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/kascope.h"
#include "foundation/karandom.h"
#include "foundation/numtext.h"
#include "foundation/ram.h"
#include "foundation/kastr.h"
#include "kamessages.h"
#include "odbc/basebufferedevent.h"
#include "odbc/baseconn.h"
#include "odbc/baseoptreader.h"
#include "odbc/baseservers.h"
#include "odbc/basestubconn.h"
#include "odbc/kavalueparser.h"
#include "platform/bosenv.h"

namespace {

// The most retry passes a connect makes over its servers, and the longest
// pause between two, in seconds.
constexpr uint64_t kBaseRetryCountLimit = 1000;
constexpr uint64_t kBaseRetryDelayLimit = 3600;

// The text standing for "ALTERNATESERVERS not given".
const char16_t kNoServers[] = u"abcdefghijklmnopqrstuvwxyz";

// The load-balancing seed: one value for the process, so that successive
// connects start at different servers. Threads update it by compare and
// swap, so that no update is lost and none reads a torn value.
std::atomic<int64_t> gBalanceSeed{-1};

// Gives the seed that follows `seed`. A negative seed (the initial -1, or one stored by
// baseSetBalanceSeed) is replaced by a random value below 2^31, or by 0 if no random bytes can be
// drawn. Otherwise the seed grows by 9901 until it passes 1000000000, and then drops to its
// remainder by 9973. Either way the result is never negative, so the modulo in connectToServers
// picks a valid index. Example: 5 gives 9906.
int64_t advanceSeed(int64_t seed) noexcept
{
    if (seed < 0) {
        uint32_t drawn = 0;
        if (KaRandomBytes(&drawn, sizeof drawn) != 0)
            drawn = 0;
        return static_cast<int64_t>(drawn & 0x7FFFFFFF);
    }
    // Example: 1000009901 is past the bound, so it gives 1000009901 % 9973.
    return seed <= 1000000000 ? seed + 9901 : seed % 9973;
}

// The next seed is taken by compare and swap. When another thread changed the seed first,
// compare_exchange_weak loads the current value into `seen`, and the successor is computed again
// from it. A spurious failure of the weak form takes the same path. Each caller gets the value it
// stored itself, so two connects never both start from one successor of the same seed.
int64_t nextBalanceSeed() noexcept
{
    int64_t seen = gBalanceSeed.load();
    int64_t next = advanceSeed(seen);
    while (!gBalanceSeed.compare_exchange_weak(seen, next))
        next = advanceSeed(seen);
    return next;
}

}  // namespace

// Stores the seed as given, with no change. A negative value makes the next balanced pass draw a
// random seed. Storing 0 makes the next seed 9901.
void baseSetBalanceSeed(int64_t seed) noexcept
{
    gBalanceSeed.store(seed);
}

namespace {

// Treats ASCII spacing and the Unicode space characters alike. The server list parser uses it to
// skip blanks around keys, '=', values and separators.
bool isBlank(uint16_t u) noexcept
{
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0xA0 ||
           u == 0x2028 || u == 0x2029 || u == 0x3000 || (u >= 0x2000 && u <= 0x200A);
}

// Folds only ASCII a–z to upper case, so "asrv" matches "ASRV" while other letters must match
// exactly. Texts of different lengths never match.
bool sameNoCase(const uint16_t* a, size_t an, const uint16_t* b, size_t bn) noexcept
{
    if (an != bn)
        return false;
    for (size_t i = 0; i < an; ++i) {
        uint16_t x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<uint16_t>(a[i] - 32) : a[i];
        uint16_t y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<uint16_t>(b[i] - 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The driver's server keywords, walked in parallel.
struct ServerKeyword {
    // Points into the driver's keyword list, past any leading '*'. It is not terminated at the
    // key's end, so it is always used with longLength.
    const uint16_t* longKey;
    size_t longLength;
    const uint16_t* shortKey;
    size_t shortLength;
    const uint16_t* defaultValue;
    size_t defaultLength;
    // Set by a '*' in front of the long keyword only. An optional keyword may be left out of an
    // alternate server's entry, and it then takes its default if it has one.
    bool optional;
};

// Walks three lists of NUL-terminated keywords, each list ended by an empty string. The i-th long
// keyword, short keyword and default belong together. It stops at the first empty long keyword, or
// after kBaseServerMaxAttrs keywords. Example: longs "*Port\0Host\0\0" gives two keywords, the
// first optional with the key "Port" of length 4.
size_t collectKeywords(const uint16_t* longs, const uint16_t* shorts, const uint16_t* defaults,
                       ServerKeyword* out) noexcept
{
    size_t count = 0;
    while (longs != nullptr && longs[0] != 0 && count < kBaseServerMaxAttrs) {
        ServerKeyword& k = out[count++];
        size_t ln = strLenOrZeroW(longs);
        k.optional = longs[0] == '*';
        k.longKey = k.optional ? longs + 1 : longs;
        k.longLength = k.optional ? ln - 1 : ln;
        k.shortKey = shorts;
        k.shortLength = shorts != nullptr ? strLenOrZeroW(shorts) : 0;
        // A '*' on a short keyword is skipped too, but it does not make the keyword optional.
        if (k.shortLength != 0 && shorts[0] == '*') {
            ++k.shortKey;
            --k.shortLength;
        }
        k.defaultValue = defaults;
        k.defaultLength = defaults != nullptr ? strLenOrZeroW(defaults) : 0;
        // Steps past each keyword and its terminator, so the next round reads the next one. The
        // short and default lists move in step with it.
        longs += ln + 1;
        if (shorts != nullptr)
            shorts += strLenOrZeroW(shorts) + 1;
        if (defaults != nullptr)
            defaults += strLenOrZeroW(defaults) + 1;
    }
    return count;
}

// Records pointers and lengths only; no characters are copied. The text they point into (the
// server list, an entry's owned copy or the driver's defaults) must outlive the entry. Returns
// false when the entry already holds kBaseServerMaxAttrs attributes.
[[nodiscard]] bool addAttr(ServerEntry& entry, const ServerKeyword& k, const uint16_t* value,
                           size_t valueLength) noexcept
{
    if (entry.count >= kBaseServerMaxAttrs)
        return false;
    entry.attrs[entry.count++] = {k.longKey, k.longLength, value, valueLength, k.shortKey, k.shortLength};
    return true;
}

// The parameter is the rest of the list from where parsing stopped, so the message shows the place
// of the error.
KaError* postSyntax(const uint16_t* at) noexcept
{
    return errPost(MSG_ALTERNATE_SERVERS_SYNTAX)->addParamW(at);
}

// The keyword is not terminated where it ends, so it is passed as a substring of n units.
KaError* postKeyword(uint16_t msg, const uint16_t* key, size_t n) noexcept
{
    KaSubStringW text(key, n);
    return errPost(msg)->addParamSubStringW(text);
}

// Parses "(k=v:k=v, k=v)" into entries[first...]; *count gets the total.
[[nodiscard]] bool parseServers(const uint16_t* text, const ServerKeyword* keys, size_t keyCount, ServerEntry* entries,
                                size_t capacity, size_t* count) noexcept
{
    // Grammar: '(' starts the list. Servers are separated by ',' and the pairs of one server by
    // ':'. Each pair is key=value. A value is quoted, braced or bare, and ')' ends the list.
    // Nothing after ')' is examined.
    const uint16_t* p = text;
    if (*p != '(') {
        postSyntax(p);
        return false;
    }
    ++p;
    while (true) {
        // The caller sized `entries` from the commas of the list, so this only trips when the list
        // holds more servers than that count allowed.
        if (*count >= capacity) {
            postSyntax(p);
            return false;
        }
        // The count is raised before the entry is filled, and the entry is cleared first. A
        // failure part-way leaves only empty, counted entries for the caller's release.
        ServerEntry& entry = entries[(*count)++];
        entry = ServerEntry{};
        // Holds one flag per keyword, reset for each server. It catches a keyword given twice for
        // the same server and tells which required ones are missing.
        bool given[kBaseServerMaxAttrs] = {};
        while (true) {
            while (isBlank(*p))
                ++p;
            const uint16_t* key = p;
            // A key ends at '=', at a separator, at the end of the text or at a blank.
            while (*p != 0 && *p != '=' && *p != ',' && *p != ')' && *p != ':' && !isBlank(*p))
                ++p;
            size_t keyLength = static_cast<size_t>(p - key);
            while (isBlank(*p))
                ++p;
            // An empty key, or a key with no '=' after it (for example "(host)"), is a syntax
            // error reported from the key.
            if (keyLength == 0 || *p != '=') {
                postSyntax(key);
                return false;
            }
            size_t k = 0;
            // Either name of a keyword matches, case-insensitively, and the first keyword that
            // matches wins.
            for (; k < keyCount; ++k)
                if (sameNoCase(key, keyLength, keys[k].longKey, keys[k].longLength) ||
                    (keys[k].shortLength != 0 && sameNoCase(key, keyLength, keys[k].shortKey, keys[k].shortLength)))
                    break;
            if (k == keyCount) {
                postKeyword(MSG_ALTERNATE_SERVERS_UNKNOWN_KEYWORD, key, keyLength);
                return false;
            }
            // A duplicate is reported by the long name even when the short one was written.
            if (given[k]) {
                postKeyword(MSG_ALTERNATE_SERVERS_DUPLICATE_KEYWORD, keys[k].longKey, keys[k].longLength);
                return false;
            }
            given[k] = true;
            ++p;
            while (isBlank(*p))
                ++p;
            const uint16_t* value = p;
            size_t valueLength = 0;
            // A quoted value loses the blanks just inside its quotes, and it has no escape for
            // '"'. Example: `host=" a b "` yields "a b", of length 3.
            if (*p == '"') {
                ++p;
                while (isBlank(*p))
                    ++p;
                value = p;
                while (*p != 0 && *p != '"')
                    ++p;
                if (*p != '"') {
                    postSyntax(value);
                    return false;
                }
                const uint16_t* end = p;
                while (end > value && isBlank(end[-1]))
                    --end;
                valueLength = static_cast<size_t>(end - value);
                ++p;
            } else if (*p == '{') {
                // A braced value runs to its closing brace; "}}" is a brace.
                ++p;
                // A '}' followed by another '}' is taken as a pair and skipped, and any other '}'
                // ends the value. The braces stay part of the value; setServerAttr removes them.
                // Example: {a}}b} runs to its last brace and yields the 6 units "{a}}b}".
                while (*p != 0 && !(*p == '}' && p[1] != '}'))
                    p += *p == '}' ? 2 : 1;
                if (*p != '}') {
                    postSyntax(value);
                    return false;
                }
                ++p;
                valueLength = static_cast<size_t>(p - value);
            } else {
                // A bare value also ends at a blank. "host=a b" therefore leaves "b" behind, and
                // the check after the pairs rejects it.
                while (*p != 0 && *p != ':' && *p != ',' && *p != ')' && !isBlank(*p))
                    ++p;
                valueLength = static_cast<size_t>(p - value);
            }
            // An empty value, such as "host=:" or `""`, is rejected.
            if (valueLength == 0) {
                postSyntax(value);
                return false;
            }
            if (!addAttr(entry, keys[k], value, valueLength)) {
                postSyntax(value);
                return false;
            }
            while (isBlank(*p))
                ++p;
            // A ':' continues the same server with another pair. Anything else ends its pairs.
            if (*p == ':') {
                ++p;
                continue;
            }
            break;
        }
        // Once a server's pairs are read, a missing required keyword fails the parse. A missing
        // optional keyword gets its default appended when that default is not empty.
        for (size_t k = 0; k < keyCount; ++k) {
            if (given[k])
                continue;
            if (!keys[k].optional) {
                postKeyword(MSG_ALTERNATE_SERVERS_MISSING_KEYWORD, keys[k].longKey, keys[k].longLength);
                return false;
            }
            if (keys[k].defaultLength != 0 && !addAttr(entry, keys[k], keys[k].defaultValue, keys[k].defaultLength))
                return false;
        }
        // A ',' starts the next server and ')' ends the list. Any other character is a syntax
        // error reported from that point.
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == ')')
            return true;
        postSyntax(p);
        return false;
    }
}

// A value as the connection string wants it: braces around a braced
// value go, "}}" gives "}".
[[nodiscard]] KaStatus setServerAttr(KaValueParserW* parser, const BaseServerAttr& a) noexcept
{
    // Example of the unbracing: {a}}b} becomes a}b. The loop stops before the closing brace, and a
    // '}' that has another unit before that brace takes the next unit as itself.
    KaStringW key;
    KaStringW value;
    const uint16_t* v = a.value;
    size_t n = a.valueLength;
    bool failed = false;
    if (n >= 2 && v[0] == '{' && v[n - 1] == '}') {
        for (size_t i = 1; i + 1 < n && !failed; ++i) {
            // With i + 2 < n the pair's second '}' is appended in place of the first. A '}' just
            // before the closing brace is appended as it is.
            if (v[i] == '}' && i + 2 < n)
                ++i;
            failed = value.appendChar(v[i]).failed();
        }
    } else {
        failed = value.append(v, n).failed();
    }
    // A terminator is appended so that value.data is a C string. The length is then taken back so
    // that it counts only characters.
    if (failed || value.appendChar(0).failed())
        return KaStatus::failure();
    --value.len;
    // The value is set under the short name when the keyword has one. Both names are removed
    // first, so the new value replaces one given earlier under either name.
    const uint16_t* k = a.shortLength != 0 ? a.shortKey : a.longKey;
    size_t kn = a.shortLength != 0 ? a.shortLength : a.longLength;
    if (key.append(k, kn).failed() || key.appendChar(0).failed())
        return KaStatus::failure();
    parser->removeKey(key.data);
    if (a.shortLength != 0) {
        KaStringW longKey;
        if (longKey.append(a.longKey, a.longLength).failed() || longKey.appendChar(0).failed())
            return KaStatus::failure();
        parser->removeKey(longKey.data);
    }
    return parser->setValueCStr(key.data, value.data, nullptr);
}

// Removes each keyword by its long name and by its short name, if it has one. A name that cannot
// be built is skipped, with no error posted.
void removeServerKeys(KaValueParserW* parser, const ServerKeyword* keys, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        KaStringW key;
        if (key.append(keys[i].longKey, keys[i].longLength).ok() && key.appendChar(0).ok())
            parser->removeKey(key.data);
        KaStringW shortKey;
        if (keys[i].shortLength != 0 && shortKey.append(keys[i].shortKey, keys[i].shortLength).ok() &&
            shortKey.appendChar(0).ok())
            parser->removeKey(shortKey.data);
    }
}

// Only unable-to-connect, a lost link, a time-out and a server's refusal of
// the login let the next server be tried: another server may take the
// credentials, but credentials missing from the connection are missing for
// every server.
bool failureIsRetryable() noexcept
{
    KaErrorList* list = KaErrorCurrentList();
    if (list == nullptr)
        return false;
    // Every record on the thread's list is checked, and one match is enough.
    for (size_t i = 0; i < list->recordCount(); ++i) {
        KaError* record = list->recordAt(i);
        if (record == nullptr)
            continue;
        if (record->sqlstateMsg == kBaseIdxUnableToConnect || record->sqlstateMsg == kBaseIdxLinkFailure ||
            record->sqlstateMsg == kBaseIdxTimeout)
            return true;
        // An authorization failure counts as retryable unless its native code says the connect
        // information was missing or the data source could not be read.
        if (record->sqlstateMsg == MSG_SQLSTATE_INVALID_AUTHORIZATION &&
            record->nativeCode != MSG_CONNECT_INFORMATION_MISSING &&
            record->nativeCode != MSG_CONNECT_DATA_SOURCE_NOT_READ)
            return true;
    }
    return false;
}

// The server refused the login. No server is asked the same login twice:
// it would refuse it again, and each refusal counts against the account's
// lock-out.
bool loginRefused() noexcept
{
    KaErrorList* list = KaErrorCurrentList();
    if (list == nullptr)
        return false;
    // Warnings are ignored. Once a login is refused, no further pass is made, but the pass under
    // way still tries its remaining servers.
    for (size_t i = 0; i < list->recordCount(); ++i) {
        const KaError* record = list->recordAt(i);
        if (record != nullptr && !record->isWarning() && record->sqlstateMsg == MSG_SQLSTATE_INVALID_AUTHORIZATION)
            return true;
    }
    return false;
}

// Milliseconds left of a connect's login time-out; INT64_MAX without one.
int64_t connectTimeLeft(int64_t deadlineMs) noexcept
{
    // The value may be negative once the deadline has passed. A deadline of 0 means there is no
    // time-out.
    return deadlineMs == 0 ? INT64_MAX : deadlineMs - bosMonotonicMs();
}

// The pause between passes, cut short where the login time-out ends.
void pauseBetweenPasses(uint64_t delaySeconds, int64_t deadlineMs) noexcept
{
    // The wait is the delay, in milliseconds, or what is left of the login time, whichever is
    // shorter. retryDelay is at most 3600, so the product stays small. Example: a delay of 3
    // seconds with 1200 ms left sleeps 1200 ms. The sleep runs in slices no larger than a uint16_t
    // holds.
    int64_t left = std::min<int64_t>(int64_t(delaySeconds) * 1000, connectTimeLeft(deadlineMs));
    while (left > 0) {
        const int64_t step = std::min<int64_t>(left, UINT16_MAX);
        bosSleep(uint16_t(step));
        left -= step;
    }
}

// Clears the thread's diagnostics between attempts, so that after a failed connect only the last
// attempt's records remain.
void clearThreadDiagnostics() noexcept
{
    KaErrorList* list = KaErrorCurrentList();
    if (list != nullptr)
        list->clear();
}

// "key=value" pairs of one server joined by sep (long keywords when asked).
KaStatus serverText(KaStringW& out, const ServerEntry& entry, uint16_t sep, bool longKeys) noexcept
{
    // Separators go only between pairs, giving for example k1=v1:k2=v2. Values are written as
    // stored, braces included. The short name is used unless long names are asked for or there is
    // none.
    for (size_t i = 0; i < entry.count; ++i) {
        const BaseServerAttr& a = entry.attrs[i];
        bool useShort = !longKeys && a.shortLength != 0;
        if ((i != 0 && out.appendChar(sep).failed()) ||
            out.append(useShort ? a.shortKey : a.longKey, useShort ? a.shortLength : a.longLength).failed() ||
            out.appendChar('=').failed() || out.append(a.value, a.valueLength).failed())
            return KaStatus::failure();
    }
    return KaStatus::success();
}

// The primary server's entry: each server keyword as the options give it
// (its default when it has one); keywords without a value are left out.
// (primary.owned, when set, is the caller's to free.)
KaStatus lookUpPrimary(BaseConnection* conn, KaValueParserW* parser, const ServerKeyword* keys, size_t keyCount,
                       ServerEntry& primary) noexcept
{
    // The values are gathered into one growing buffer and located by offsets, not pointers,
    // because the buffer may move as it grows. One owned copy is then made, and the attributes
    // point into that copy.
    KaStringW values;
    size_t offsets[kBaseServerMaxAttrs] = {};
    size_t lengths[kBaseServerMaxAttrs] = {};
    const ServerKeyword* kept[kBaseServerMaxAttrs] = {};
    size_t keptCount = 0;
    for (size_t i = 0; i < keyCount; ++i) {
        KaStringW longKey;
        KaStringW shortKey;
        uint16_t* found = nullptr;
        KaStringW def;
        // Builds terminated copies of the long name, the short name and the default. The short
        // name is passed only when the keyword has one, and the default only when it is not empty.
        if (longKey.append(keys[i].longKey, keys[i].longLength).failed() || longKey.appendChar(0).failed() ||
            shortKey.append(keys[i].shortKey != nullptr ? keys[i].shortKey : strUnits(u""), keys[i].shortLength)
                .failed() ||
            shortKey.appendChar(0).failed() ||
            def.append(keys[i].defaultValue != nullptr ? keys[i].defaultValue : strUnits(u""), keys[i].defaultLength)
                .failed() ||
            def.appendChar(0).failed() ||
            conn->getOptionValue(parser, keys[i].shortLength != 0 ? shortKey.data : nullptr, longKey.data,
                                 keys[i].defaultLength != 0 ? def.data : nullptr, &found, nullptr, 0)
                .failed()) {
            return KaStatus::failure();
        }
        // Takes ownership of the looked-up value, so it is freed when this iteration ends.
        RamPtr<uint16_t> value(found);
        // A keyword with no value, or an empty one, is left out of the primary entry.
        if (value != nullptr && value.get()[0] != 0) {
            offsets[keptCount] = values.len;
            lengths[keptCount] = strLenOrZeroW(value.get());
            kept[keptCount++] = &keys[i];
            if (values.append(value.get(), strLenOrZeroW(value.get())).failed())
                return KaStatus::failure();
        }
    }
    // With no values at all, the owned copy is an empty string. The caller frees primary.owned, on
    // failure too.
    primary.owned = strDupNW(values.data != nullptr ? values.data : strUnits(u""), values.len);
    if (primary.owned == nullptr) {
        return KaStatus::failure();
    }
    for (size_t i = 0; i < keptCount; ++i)
        (void)addAttr(primary, *kept[i], primary.owned + offsets[i], lengths[i]);
    return KaStatus::success();
}

}  // namespace

// The outputs are set first, so a failure leaves no list, no retries, a 3-second delay and no
// balancing.
KaStatus BaseConnection::getAlternateServers(uint16_t** list, uint64_t* retryCount, uint64_t* retryDelay,
                                             int32_t* loadBalance, KaValueParserW* parser) noexcept
{
    *list = nullptr;
    *retryCount = 0;
    *retryDelay = 3;
    *loadBalance = 0;
    uint16_t* value = nullptr;
    // A list the driver supplies replaces the ALTERNATESERVERS option.
    if (driverServersFlag) {
        if (driverServers(list).failed())
            return KaStatus::failure();
    } else {
        // kNoServers is passed as the default, so an option that was not given can be told apart
        // from one given as empty.
        if (getOptionValue(parser, strUnits(u"ASRV"), strUnits(u"ALTERNATESERVERS"), strUnits(kNoServers), &value,
                           nullptr, 0)
                .failed())
            return KaStatus::failure();
        // Compares the length in units, then every unit but the terminator (the size less one
        // char16_t).
        bool notGiven = value != nullptr && strLenOrZeroW(value) == std::size(kNoServers) - 1 &&
                        std::memcmp(value, kNoServers, sizeof kNoServers - 2) == 0;
        // *list takes ownership of the value, and the pointer is cleared so the ramFree below
        // leaves it alone. A value that is empty or not given is freed.
        if (value != nullptr && value[0] != 0 && !notGiven) {
            *list = value;
            value = nullptr;
        }
        ramFree(value);
        value = nullptr;
    }
    // The retry passes and their delay, each held to what a connect can
    // sensibly wait through, and the balancing flag, by the options' rule.
    BaseOptionReader r(this, parser);
    // Each option fails the call only when it cannot be read. The result of whole() is ignored.
    if (!r.get(u"CONNECTIONRETRYCOUNT", u"CRC", u"0"))
        return KaStatus::failure();
    (void)r.whole(retryCount, 0, kBaseRetryCountLimit);
    if (!r.get(u"CONNECTIONRETRYDELAY", u"CRD", u"3"))
        return KaStatus::failure();
    (void)r.whole(retryDelay, 0, kBaseRetryDelayLimit);
    if (!r.get(u"LOADBALANCING", u"LB", u"0"))
        return KaStatus::failure();
    uint16_t balance = 0;
    (void)r.whole(&balance, kBaseKwFlagValues);
    *loadBalance = driverServersFlag || balance != 0 ? 1 : 0;
    return KaStatus::success();
}

KaStatus BaseConnection::connectToServers(const uint16_t* servers, uint64_t retryCount, uint64_t retryDelay,
                                          int32_t loadBalance, const uint16_t* text, int64_t length, void* window,
                                          uint16_t completion, KaValueParserW* parser) noexcept
{
    ServerKeyword keys[kBaseServerMaxAttrs];
    // The server keywords come from the driver's host keyword lists. Without any, an
    // ALTERNATESERVERS list cannot be parsed.
    size_t keyCount = collectKeywords(hostKeyword(), hostKeywordShort(), hostKeywordAlt(), keys);
    bool haveServers = servers != nullptr && servers[0] != 0;
    if (haveServers && keyCount == 0) {
        errPost(MSG_NO_SERVER_KEYWORDS);
        return KaStatus::failure();
    }
    // A server list or retry passes need SQL_DRIVER_NOPROMPT, unless the list came from the
    // driver.
    if ((haveServers || retryCount != 0) && completion != SQL_DRIVER_NOPROMPT && !driverServersFlag) {
        errPost(MSG_ALTERNATE_SERVERS_NEED_NOPROMPT);
        return KaStatus::failure();
    }
    size_t n = length == SQL_NTS ? strLenOrZeroW(text) : static_cast<size_t>(length);
    ServerEntry* entries = nullptr;
    size_t serverCount = 0;
    // Frees each counted entry's owned copy, which only the primary has, and then the array. It is
    // called on every return once entries exist.
    auto release = [&]() noexcept {
        if (entries != nullptr) {
            for (size_t i = 0; i < serverCount; ++i)
                ramFree(entries[i].owned);
            ramFree(entries);
        }
    };
    if (haveServers) {
        // One slot is kept for the primary and one for the first listed server, and each comma
        // adds one. Example: "(h=a,h=b)" gives 3 slots. Commas inside values only make the array
        // larger.
        size_t capacity = 2;
        for (const uint16_t* p = servers; *p != 0; ++p)
            capacity += *p == ',' ? 1 : 0;
        entries = static_cast<ServerEntry*>(ramAlloc(capacity * sizeof(ServerEntry)));
        if (entries == nullptr)
            return KaStatus::failure();
        std::memset(entries, 0, capacity * sizeof(ServerEntry));
        // Only a list from the options gets the primary as entry 0. A driver's list stands alone,
        // and its first server is entry 0.
        if (!driverServersFlag) {
            // The primary server: the server keywords as the options give them.
            ServerEntry& primary = entries[serverCount++];
            if (lookUpPrimary(this, parser, keys, keyCount, primary).failed()) {
                release();
                return KaStatus::failure();
            }
        }
        if (!parseServers(servers, keys, keyCount, entries, capacity, &serverCount)) {
            release();
            return KaStatus::failure();
        }
    }

    int64_t start = 0;
    // The login time-out bounds the whole connect, its passes and pauses
    // included; the options that set it are read by the first open.
    const int64_t began = bosMonotonicMs();
    // Gives 0 (no deadline) without a login time-out, when the time-out is locked, or when the
    // connection does not allow it to be set. It is computed at each use, because loginTimeout is
    // read by the first open.
    auto connectDeadline = [&]() noexcept -> int64_t {
        if (loginTimeout <= 0 || options().loginTimeoutLocked || (connectionFlags & kBaseConnLoginTimeoutSettable) == 0)
            return 0;
        return began + loginTimeout * 1000;
    };
    // connectDeadlineMs is cleared on every way out of this function.
    const KaScopeExit noDeadline([this]() noexcept { connectDeadlineMs = 0; });
    bool outOfTime = false;
    bool refused = false;
    // A reconnect of the handle starts at the handle's next server index rather than at the first
    // server.
    bool reconnectingNow = handle != nullptr && handle->reconnecting != 0;
    bool connected = false;
    bool firstAttempt = true;
    size_t chosen = 0;
    // The servers an attempt went to, for a time-out that ends the connect
    // before every one was tried.
    RamPtr<uint8_t> tried;
    // Holds one flag per server. It is used to list tried and untried servers when the time runs
    // out.
    if (serverCount != 0) {
        tried = ramMake<uint8_t>(serverCount);
        if (!tried) {
            ramOutOfMemory();
            release();
            return KaStatus::failure();
        }
        std::memset(tried.get(), 0, serverCount);
    }
    // At most retryCount + 1 passes are made. Example: retryCount 2 makes passes 0, 1 and 2.
    for (uint64_t pass = 0; pass <= retryCount && !connected && !outOfTime && !refused; ++pass) {
        // Without a list, each pass makes one attempt with the options as they were read.
        size_t attempts = serverCount != 0 ? serverCount : 1;
        // A balanced pass starts at a server of chance and steps through
        // the list from there, so that it tries every server once.
        if (loadBalance != 0 && serverCount != 0)
            start = nextBalanceSeed() % static_cast<int64_t>(serverCount);
        for (size_t i = 0; i < attempts; ++i) {
            // The very first attempt, unbalanced and not a reconnect, uses the options already
            // read, which name the primary server. Every other attempt closes the connection and
            // reads the options again for its server.
            bool setUp = serverCount != 0 && !(pass == 0 && i == 0 && loadBalance == 0 && !reconnectingNow);
            firstAttempt = pass == 0 && i == 0;
            // From the second attempt on, the deadline is set on the connection. An attempt whose
            // time is already spent stops the connect.
            if (!firstAttempt) {
                connectDeadlineMs = connectDeadline();
                if (connectTimeLeft(connectDeadlineMs) <= 0) {
                    outOfTime = true;
                    break;
                }
            }
            if (setUp) {
                size_t index = i;
                // A reconnect takes the stored index, and each attempt stores the next index, so
                // successive attempts step through the list.
                if (reconnectingNow) {
                    index = static_cast<size_t>(handle->nextServerIndex % serverCount);
                } else if (loadBalance != 0) {
                    index = (static_cast<size_t>(start) + i) % serverCount;
                }
                // Stores the server after this one, so a later attempt or reconnect goes on from
                // there.
                if (handle != nullptr)
                    handle->nextServerIndex = (index + 1) % serverCount;
                chosen = index;
                // The next server's options are read afresh; the
                // credentials and the data source stay.
                KaMemoryBuffer keptUser;
                KaMemoryBuffer keptPassword;
                bool ok = credentials.saveTo(keptUser, keptPassword).ok();
                RamPtr<uint16_t> keptDsn = std::move(dsnNameW);
                int32_t keptFailover = failoverMode;
                // A browse under way keeps its attributes: the caller's
                // parser may be the browse's own.
                std::unique_ptr<KaValueParserW> keptBrowse = std::move(browseParser);
                uint16_t keptLevel = browseLevel;
                bool keptFresh = browseFresh;
                (void)closeConnection();
                dsnNameW = std::move(keptDsn);
                failoverMode = keptFailover;
                browseParser = std::move(keptBrowse);
                browseLevel = keptLevel;
                browseFresh = keptFresh;
                ok = ok && credentials.restoreFrom(keptUser, keptPassword).ok();
                KaValueParserW* fresh = nullptr;
                if (ok) {
                    // A new parser reads the original connection string, with no quote characters
                    // and with "_.()" as word characters. It is parsed using the key built from
                    // the credentials.
                    fresh = new KaValueParserW(text != nullptr ? text : strUnits(u""), n, ';', nullptr, 0);
                    BaseScopedKey key(credentials.keyLetters());
                    ok = fresh != nullptr;
                    if (ok) {
                        fresh->setQuoteChars(0, 0, 0);
                        ok = fresh->addWordChars(strUnits(u"_.()")).ok() && fresh->parse(key.get(), nullptr).ok();
                    }
                }
                // The options of the string are read first. With a caller's parser, the string's
                // own server keywords are then removed, the chosen server's attributes are set,
                // and the driver options are read from the result.
                ok = ok && readConnectOptions(text, static_cast<int64_t>(n), fresh, 0).ok();
                if (ok && parser != nullptr)
                    removeServerKeys(fresh, keys, keyCount);
                for (size_t a = 0; ok && a < entries[index].count; ++a)
                    ok = setServerAttr(fresh, entries[index].attrs[a]).ok();
                ok = ok && fresh->resetUsed().ok() && readDriverOptionsAny(fresh, window).ok();
                delete fresh;
                // A failure while setting up a server ends the whole connect; no other server is
                // tried.
                if (!ok) {
                    release();
                    return KaStatus::failure();
                }
            }
            // The server is marked before the attempt, so a time-out during it counts it as tried.
            // Without setUp, chosen stays 0.
            if (tried)
                tried.get()[chosen] = 1;
            const KaStatus status =
                parser != nullptr ? connectWithAttrsAny(window, completion, parser) : completeConnect();
            if (status.ok()) {
                connected = true;
                break;
            }
            // A failure that no other server could get past ends the connect with its own records.
            if (!failureIsRetryable()) {
                release();
                return KaStatus::failure();
            }
            refused = refused || loginRefused();
            // Another attempt follows if servers remain in this pass, or if another pass is
            // allowed and no login was refused.
            bool more = i + 1 < attempts || (pass < retryCount && !refused);
            if (!more)
                break;
            // Within a pass the diagnostics are cleared only when time remains. The pause at the
            // end of the pass clears them separately.
            if (i + 1 < attempts) {
                // Out of time: the records of the attempt it ran out on
                // stay, they say where.
                if (connectTimeLeft(connectDeadline()) <= 0) {
                    outOfTime = true;
                    break;
                }
                clearThreadDiagnostics();
            }
        }
        // The pause only happens before another pass. If it uses up the time, the connect stops
        // without a further attempt.
        if (!connected && !outOfTime && !refused && pass < retryCount) {
            pauseBetweenPasses(retryDelay, connectDeadline());
            if (connectTimeLeft(connectDeadline()) <= 0) {
                outOfTime = true;
                break;
            }
            clearThreadDiagnostics();
        }
    }

    if (!connected) {
        // The last attempt's own records stay: they say why it failed.
        if (outOfTime)
            basePostErrorMsg(kBaseIdxTimeout, MSG_CONNECT_RETRIES_TIMED_OUT)->addParamSigned(loginTimeout);
        if (reconnectingNow) {
            KaError* record = basePostErrorMsg(kBaseIdxLinkFailure,
                                               haveServers ? MSG_RECONNECT_FAILED_SERVERS : MSG_RECONNECT_FAILED);
            if (haveServers)
                record->addParamW(servers);
        } else if (haveServers) {
            KaStringW triedText;
            KaStringW untriedText;
            // The tried and untried lists are built only when the time ran out. The detailed
            // message is posted only if some server was left untried.
            bool listed = outOfTime;
            for (size_t i = 0; listed && i < serverCount; ++i) {
                KaStringW& out = tried.get()[i] != 0 ? triedText : untriedText;
                listed =
                    (out.len == 0 || out.appendNarrow(", ", 2).ok()) && serverText(out, entries[i], ':', true).ok();
            }
            // Every server failed, or the time ran out before some were tried.
            if (listed && untriedText.len != 0 && triedText.appendChar(0).ok() && untriedText.appendChar(0).ok())
                basePostErrorMsg(kBaseIdxUnableToConnect, MSG_CONNECT_TIMED_OUT_SERVERS)
                    ->addParamW(triedText.data)
                    ->addParamW(untriedText.data);
            else
                basePostErrorMsg(kBaseIdxUnableToConnect, MSG_CONNECT_FAILED_SERVERS)->addParamW(servers);
        }
        release();
        return KaStatus::failure();
    }

    KaStatus result = KaStatus::success();
    // With failover on, the connect is recorded as an event for replay, and the handle's next
    // server index moves on by one more.
    if (failoverMode != 0) {
        if (addBufferedEvent(kBaseEventConnected, 0, 0, 0, 0, this) == nullptr)
            result = KaStatus::failure();
        if (handle != nullptr && serverCount != 0)
            handle->nextServerIndex = (handle->nextServerIndex + 1) % serverCount;
    }
    // serverNameW takes the whole list text. serverNameA takes the reached server's pairs, with
    // long names, as UTF-8 text.
    serverNameW.reset();
    serverNameA.reset();
    if (haveServers && serverCount != 0) {
        serverNameW.reset(strDupNW(servers, strLenOrZeroW(servers)));
        KaStringW pairs;
        const char* narrow = nullptr;
        if (serverNameW != nullptr && serverText(pairs, entries[chosen], ':', true).ok() && pairs.appendChar(0).ok())
            narrow = pairs.toNarrow(KA_TEXT_UTF8);
        if (narrow != nullptr) {
            size_t len = std::strlen(narrow);
            serverNameA = ramMake<char>(len + 1);
            if (serverNameA != nullptr)
                std::memcpy(serverNameA.get(), narrow, len + 1);
        }
        if (serverNameW == nullptr || serverNameA == nullptr)
            result = KaStatus::failure();
        else if (!firstAttempt) {
            basePostWarningMsg(kBaseIdxGeneralWarning, MSG_CONNECTED_TO_ALTERNATE)->addParamText(serverNameA.get());
            KaErrorList* list = KaErrorCurrentList();
            if (list != nullptr)
                list->moveLastTo(0);
        }
    }
    serverTextW.reset();
    // With a list, the reached server is written out. Without one, the primary is looked up again;
    // its owned copy is freed just after, and a failed lookup leaves serverTextW empty.
    if (options().serverNameBehavior && (serverCount != 0 || parser != nullptr)) {
        // Without a list the server is the one the options name, written
        // as a listed one is.
        ServerEntry named{};
        KaStringW pairs;
        const ServerEntry* reached = &named;
        if (serverCount != 0)
            reached = &entries[chosen];
        else if (lookUpPrimary(this, parser, keys, keyCount, named).failed())
            reached = nullptr;
        if (reached != nullptr && serverText(pairs, *reached, ';', false).ok())
            serverTextW.reset(strDupNW(pairs.data != nullptr ? pairs.data : strUnits(u""), pairs.len));
        ramFree(named.owned);
    }
    // The completed connection string gets entry 0's attributes in place of every server keyword.
    // A value that cannot be set turns its error into a warning.
    if (parser != nullptr && haveServers && serverCount != 0 && !driverServersFlag) {
        // The completed string names the primary server.
        removeServerKeys(parser, keys, keyCount);
        for (size_t a = 0; a < entries[0].count; ++a)
            if (setServerAttr(parser, entries[0].attrs[a]).failed()) {
                KaError* last = KaErrorGetLast();
                if (last != nullptr)
                    last->setWarning();
            }
    }
    release();
    // A standby connection is made only with preconnect on and a single connection on the handle.
    // reconnecting is raised during the attempt and cleared afterwards. A failed standby leaves
    // standbyReady at 0 but does not fail this connect.
    if (failoverMode > 0 && handle != nullptr) {
        handle->standbyReady = 0;
        if (options().failoverPreconnect && handle->connections.count == 1) {
            handle->reconnecting = 1;
            BaseConnection* standby = nullptr;
            if (handle->reconnectNew(&standby).ok())
                handle->standbyReady = 1;
            handle->reconnecting = 0;
        }
    }
    return result;
}
