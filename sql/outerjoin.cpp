// Outer-join escapes for servers without ANSI outer joins: each LEFT, RIGHT
// or FULL OUTER JOIN of an escape body becomes a comma join (or the OUTER
// notation) and its ON condition moves into the statement's WHERE clause,
// marked for the optional side.
// No entry point switches it on today: a host rewrites only when its
// outerJoinSyntax names a notation, and the Hive connection's host
// (sql/hiveescape.h) keeps KA_OJ_AS_WRITTEN, HiveQL reading ANSI outer
// joins. So the rewrite runs only under tests/sql/outerjoin_test.cpp and
// fuzz/fuzz_outerjoin.cpp, on hosts of their own, and the connection's
// translateOuterJoin slot, which the framework's host hands each join to,
// runs nowhere. It is kept for a connection whose server lacks ANSI outer
// joins: its driver names the notation on its escape host.
#include "foundation/kaerror.h"
#include "kamessages.h"
#include "sql/escape.h"
#include "sql/escapewriter.h"
#include "sql/kascanne.h"
#include "sql/sqlpost.h"

namespace {

KaStatus fail(uint16_t msg) noexcept
{
    sqlPostSyntaxError(msg);
    return KaStatus::failure();
}

const uint16_t* u(const char16_t* text) noexcept
{
    return reinterpret_cast<const uint16_t*>(text);
}

KaStatus emitAscii(KaEscapeWriter& writer, const char16_t* text) noexcept
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return writer.emit(u(text), n);
}

int appendAscii(KaStringW& out, const char16_t* text) noexcept
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return out.append(u(text), n).failed() ? 1 : 0;
}

// The join kind of the words the token starts (grown over them), or 0.
int32_t outerJoinAt(KaScannerW& scanner, KaTokenW& token) noexcept
{
    if (token.kind != KA_TOKEN_WORD)
        return 0;
    if (scanner.matchText(token, u(u"LEFT OUTER JOIN")))
        return kOuterJoinLeft;
    if (scanner.matchText(token, u(u"RIGHT OUTER JOIN")))
        return kOuterJoinRight;
    if (scanner.matchText(token, u(u"FULL OUTER JOIN")))
        return kOuterJoinFull;
    return 0;
}

// Words that start the next join of a body, and so end a join's condition.
const char16_t kJoinStarts[] = u"LEFT OUTER JOIN\0LEFT JOIN\0RIGHT OUTER JOIN\0RIGHT JOIN\0FULL OUTER JOIN\0"
                               u"FULL JOIN\0INNER JOIN\0CROSS JOIN\0NATURAL\0JOIN\0";

// Words that end a WHERE clause besides the connection's own.
const char16_t kWhereEnds[] = u"GROUP BY\0HAVING\0ORDER BY\0UNION\0INTERSECT\0EXCEPT\0MINUS\0LIMIT\0";

bool isWord(const KaTokenW& token, const char16_t* word) noexcept
{
    size_t n = 0;
    while (word[n] != 0)
        ++n;
    if (token.kind != KA_TOKEN_WORD || token.len != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        uint16_t c = token.data[i];
        if (c >= 'a' && c <= 'z')
            c = uint16_t(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    return true;
}

bool isComparison(uint32_t kind) noexcept
{
    return kind == '=' || kind == '>' || kind == '<' || kind == kaOperatorPair('>', '=') ||
           kind == kaOperatorPair('<', '=') || kind == kaOperatorPair('!', '=') || kind == kaOperatorPair('<', '>');
}

// A mark "(+)" follows only a name: never a parameter marker, a quoted text
// or group, a number or an operator, none of which can belong to the
// optional table.
bool markable(uint32_t kind) noexcept
{
    return kind == KA_TOKEN_WORD;
}

// The condition rewritten for the notation into out, token by token, with
// the text between tokens kept as it was.
KaStatus rewriteCondition(const KaStringW& cond, KaStringW& out, int32_t mode, int32_t joinKind,
                          bool backslashInQuotes) noexcept
{
    out.len = 0;
    if (mode == KA_OJ_OUTER_KEYWORD)
        return KaStatus::failureIf(cond.len != 0 && out.append(cond.data, cond.len).failed());
    KaScannerW scanner(cond.data, cond.len);
    scanner.backslashQuotes = backslashInQuotes ? 1 : 0;
    if (mode == KA_OJ_MARK_ALL || mode == KA_OJ_MARK_FIRST) {
        scanner.quoteChar1 = '\'';
        scanner.quoteChar2 = '`';
        scanner.quoteChar3 = '`';
    }
    // Close parentheses are not copied when read but with the text before
    // the next token, so that a mark goes inside them.
    uint64_t copied = 0;    // units of cond copied to out
    uint32_t previous = 0;  // kind of the last token that was not a close parenthesis
    bool marked = false;
    KaTokenW t;
    for (;;) {
        scanner.nextToken(t, KA_SCAN_PLAIN);
        const bool end = t.kind == KA_TOKEN_END;
        if (!end && t.kind == ')')
            continue;
        bool mark = false;
        if (mode == KA_OJ_MARK_ALL || (mode == KA_OJ_MARK_FIRST && !marked)) {
            if (joinKind == kOuterJoinLeft)
                mark = end || isWord(t, u"AND") || isWord(t, u"OR");
            else
                mark = !end && isComparison(t.kind);
            mark = mark && markable(previous);
        }
        if (mark) {
            if (appendAscii(out, u"(+)") != 0)
                return KaStatus::failure();
            marked = true;
        }
        const uint64_t tokenAt = end ? cond.len : uint64_t(t.start);
        if (tokenAt > copied && out.append(cond.data + copied, size_t(tokenAt - copied)).failed())
            return KaStatus::failure();
        if (end)
            return KaStatus::success();
        if (mode == KA_OJ_STAR_EQUALS && t.kind == '=') {
            if (appendAscii(out, joinKind == kOuterJoinRight ? u"=*" : u"*=") != 0)
                return KaStatus::failure();
        } else if (out.append(t.data, t.len).failed()) {
            return KaStatus::failure();
        }
        copied = uint64_t(t.start) + t.len;
        previous = t.kind;
    }
}

}  // namespace

KaStatus KaEscapeHost::translateOuterJoinEscape(KaEscapeWriter& writer, uint64_t bodyLength, int32_t mode) noexcept
{
    const size_t start = writer.writeIndex();
    uint64_t length = bodyLength;
    bool rewritten = false;
    KaStringW left;
    for (;;) {
        KaScannerW scanner(writer.unread(), length);
        scanner.backslashQuotes = backslashInQuotes ? 1 : 0;
        scanner.parenGroups = mode == KA_OJ_OUTER_KEYWORD ? 0 : 1;
        KaTokenW t;
        int32_t kind = 0;
        for (;;) {
            scanner.nextToken(t, KA_SCAN_PLAIN);
            if (t.kind == KA_TOKEN_END)
                break;
            kind = outerJoinAt(scanner, t);
            if (kind != 0)
                break;
        }
        if (kind == 0) {
            if (!rewritten)
                return fail(MSG_OUTER_JOIN_ESCAPE_WITHOUT_JOIN);
            return KaStatus::success();
        }
        if (kind == kOuterJoinFull && !fullOuterJoinAllowed)
            return fail(MSG_ESCAPE_NO_SERVER_FORM);
        left.len = 0;
        if (mode == KA_OJ_OUTER_KEYWORD && kind == kOuterJoinRight && t.start > 0 &&
            left.append(writer.unread(), size_t(t.start)).failed())
            return KaStatus::failure();
        uint64_t rest = length;
        if (translateOuterJoin(scanner, t, writer, &rest, mode, kind, left.data, left.len).failed())
            return KaStatus::failure();
        rewritten = true;
        if (firstOuterJoinOnly)
            return KaStatus::success();
        // The rewritten part of the body is read again, so that the next
        // join is found in it.
        length = uint64_t(writer.writeIndex() - start) + rest;
        writer.unreadSince(start);
    }
}

KaStatus KaEscapeHost::translateOuterJoin(KaScannerW&, KaTokenW& token, KaEscapeWriter& writer, uint64_t* bodyLength,
                                          int32_t mode, int32_t joinKind, const uint16_t* leftText,
                                          uint64_t leftLength) noexcept
{
    const bool outerKeyword = mode == KA_OJ_OUTER_KEYWORD;
    // The left table (moved behind the right one for RIGHT in the OUTER
    // notation, passed otherwise), then the join words go.
    const uint64_t before = uint64_t(token.start);
    const uint64_t words = token.len;
    if (outerKeyword && joinKind == kOuterJoinRight)
        writer.skip(size_t(before));
    else
        writer.pass(size_t(before));
    writer.skip(size_t(words));
    *bodyLength -= before + words;
    if (!outerKeyword) {
        if (emitAscii(writer, u",").failed())
            return KaStatus::failure();
    } else if (joinKind == kOuterJoinLeft) {
        if (emitAscii(writer, u", OUTER (").failed())
            return KaStatus::failure();
    }

    // The ON of this join: ONs of joins nested before it are counted off.
    KaTokenW t;
    {
        KaScannerW scanner(writer.unread(), *bodyLength);
        scanner.backslashQuotes = backslashInQuotes ? 1 : 0;
        scanner.parenGroups = outerKeyword ? 0 : 1;
        scanner.braceGroups = 1;
        uint32_t nested = 0;
        for (;;) {
            scanner.nextToken(t, KA_SCAN_PLAIN);
            if (t.kind == KA_TOKEN_END)
                return fail(MSG_OUTER_JOIN_WITHOUT_ON);
            if (outerJoinAt(scanner, t) != 0) {
                ++nested;
                continue;
            }
            if (isWord(t, u"ON")) {
                if (nested == 0)
                    break;
                --nested;
            }
        }
    }
    const uint64_t on = uint64_t(t.start);
    writer.pass(size_t(on));
    writer.skip(2);
    *bodyLength -= on + 2;
    if (outerKeyword) {
        if (joinKind == kOuterJoinRight && (emitAscii(writer, u", OUTER (").failed() ||
                                            (leftLength != 0 && writer.emit(leftText, leftLength).failed())))
            return KaStatus::failure();
        if (emitAscii(writer, u")").failed())
            return KaStatus::failure();
    }

    // The condition runs to the next join of the body (or its end): a join
    // that follows keeps its own place and its own ON.
    uint64_t conditionLength = *bodyLength;
    {
        KaScannerW scanner(writer.unread(), *bodyLength);
        scanner.backslashQuotes = backslashInQuotes ? 1 : 0;
        scanner.parenGroups = 1;
        scanner.braceGroups = 1;
        for (;;) {
            scanner.nextToken(t, KA_SCAN_PLAIN);
            if (t.kind == KA_TOKEN_END)
                break;
            KaTokenW probe = t;
            if (t.kind == KA_TOKEN_WORD && scanner.matchAny(probe, u(kJoinStarts))) {
                conditionLength = uint64_t(t.start);
                break;
            }
        }
    }
    // An ON with nothing after it would leave an empty WHERE behind.
    bool blank = true;
    for (uint64_t i = 0; i < conditionLength && blank; ++i)
        blank = writer.unread()[i] == ' ' || writer.unread()[i] == '\t' || writer.unread()[i] == '\r' ||
                writer.unread()[i] == '\n';
    if (blank)
        return fail(MSG_OUTER_JOIN_WITHOUT_ON);
    KaStringW condition;
    if (condition.append(writer.unread(), size_t(conditionLength)).failed())
        return KaStatus::failure();
    writer.skip(size_t(conditionLength));
    *bodyLength -= conditionLength;
    const size_t mark = writer.writeIndex();
    KaStringW marked;
    if (rewriteCondition(condition, marked, mode, joinKind, backslashInQuotes).failed())
        return KaStatus::failure();

    // Where the condition goes: the end of this query's WHERE clause, or a
    // new WHERE before whatever ends the clause.
    uint64_t stop = writer.unreadLength();
    uint64_t whereEnd = 0;
    bool hasWhere = false;
    {
        KaScannerW scanner(writer.unread(), writer.unreadLength());
        scanner.backslashQuotes = backslashInQuotes ? 1 : 0;
        scanner.parenGroups = 1;
        scanner.braceGroups = 1;
        for (;;) {
            scanner.nextToken(t, KA_SCAN_PLAIN);
            if (t.kind == KA_TOKEN_END)
                break;
            if (t.kind == ')' || t.kind == ';') {
                const uint16_t* s = writer.unread();
                const uint64_t at = uint64_t(t.start);
                // The closing "*)--" of a long-form escape is not the end of
                // a parenthesised query.
                const bool longClosing = t.kind == ')' && at > 0 && s[at - 1] == '*' &&
                                         at + 2 < writer.unreadLength() && s[at + 1] == '-' && s[at + 2] == '-';
                if (!longClosing) {
                    stop = at;
                    break;
                }
                continue;
            }
            if (t.kind != KA_TOKEN_WORD)
                continue;
            if (isWord(t, u"WHERE")) {
                hasWhere = true;
                whereEnd = uint64_t(t.start) + t.len;
                continue;
            }
            KaTokenW probe = t;
            if (scanner.matchAny(probe, u(kWhereEnds)) ||
                (whereEndWords != nullptr && scanner.matchAny(probe, whereEndWords))) {
                stop = uint64_t(t.start);
                break;
            }
        }
    }
    if (!hasWhere) {
        writer.pass(size_t(stop));
        if (emitAscii(writer, u" WHERE").failed() ||
            (marked.len != 0 && writer.emit(marked.data, marked.len).failed()) || emitAscii(writer, u" ").failed())
            return KaStatus::failure();
    } else {
        // Both conditions in parentheses: an OR in either would otherwise
        // bind across the AND that joins them.
        writer.pass(size_t(whereEnd));
        if (emitAscii(writer, u" (").failed() || (marked.len != 0 && writer.emit(marked.data, marked.len).failed()) ||
            emitAscii(writer, u") AND (").failed())
            return KaStatus::failure();
        writer.pass(size_t(stop - whereEnd));
        if (emitAscii(writer, u")").failed())
            return KaStatus::failure();
    }
    // The placed text is read again: escapes in it are still to translate.
    writer.unreadSince(mark);
    return KaStatus::success();
}
