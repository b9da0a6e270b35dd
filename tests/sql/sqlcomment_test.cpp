#include "sql/sqlcomment.h"

#include <gtest/gtest.h>

#include <string>

#include "errorscope.h"
#include "sql/basesql.h"
#include "sql/bytescanner.h"
#include "sql/commentcases.h"
#include "sql/escape.h"
#include "sql/hiveescape.h"
#include "sql/hiverewrite.h"
#include "sql/kascanne.h"
#include "sql/sqllex.h"
#include "u16.h"

namespace {

using katest::CommentCase;

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

const uint16_t* W(const std::u16string& s)
{
    return reinterpret_cast<const uint16_t*>(s.data());
}

std::string narrow(const uint16_t* s, size_t n)
{
    return katest::narrow(std::u16string(reinterpret_cast<const char16_t*>(s), n));
}

// The case's whole text, and where its comment ends in it.
struct Scanned {
    std::string text;
    size_t end;
};

Scanned scanned(const CommentCase& c)
{
    Scanned s{c.comment + katest::commentTail(), 0};
    s.end = c.closed ? c.comment.size() : s.text.size();
    return s;
}

TEST(SqlComment, TheReaderEndsEachCommentWhereTheEnginesDo)
{
    for (const CommentCase& c : katest::commentCases()) {
        const Scanned s = scanned(c);
        const std::u16string w = wide(s.text);
        EXPECT_EQ(sqlCommentEnd(s.text.data(), s.text.size(), 0), s.end) << c.name;
        EXPECT_EQ(sqlCommentEnd(W(w), w.size(), 0), s.end) << c.name;
        // Where no comment starts, the reader takes nothing.
        EXPECT_EQ(sqlCommentEnd(s.text.data(), s.text.size(), 1), 1u) << c.name;
        EXPECT_EQ(sqlCommentEnd(s.text.data(), 1, 0), 0u) << c.name;
    }
}

TEST(SqlComment, LeadingWordReadersSkipEachComment)
{
    for (const CommentCase& c : katest::commentCases()) {
        const Scanned s = scanned(c);
        const std::u16string w = wide(s.text);
        // Past the comment and the line feed, at the marker.
        const size_t after = c.closed ? s.end + 1 : s.text.size();
        EXPECT_EQ(sqlSkipBlank(s.text.data(), s.text.size(), 0), after) << c.name;
        EXPECT_EQ(sqlSkipBlank(W(w), w.size(), 0), after) << c.name;
    }
}

TEST(SqlComment, TokenizersReturnAndSkipEachComment)
{
    for (const CommentCase& c : katest::commentCases()) {
        const Scanned s = scanned(c);
        const std::u16string w = wide(s.text);
        const char* next = c.closed ? "?" : "";
        for (uint32_t encoding : {uint32_t(KA_TEXT_LOCALE), uint32_t(KA_TEXT_UTF8)}) {
            KaScanner n;
            n.setInput(s.text.data(), s.text.size(), encoding);
            n.setOption(KaScanner::returnComments, true);
            KaToken t;
            n.nextToken(t, KA_SCAN_PLAIN);
            EXPECT_EQ(t.kind, uint32_t(KA_TOKEN_COMMENT)) << c.name;
            EXPECT_EQ(std::string(t.data, t.len), s.text.substr(0, s.end)) << c.name;
            n.setInput(s.text.data(), s.text.size(), encoding);
            n.setOption(KaScanner::returnComments, false);
            n.setOption(KaScanner::skipComments, true);
            n.nextToken(t, KA_SCAN_PLAIN);
            EXPECT_EQ(std::string(t.data, t.len), next) << c.name;
        }
        KaScannerW u;
        u.setInput(W(w), w.size());
        u.returnComments = 1;
        KaTokenW t;
        u.nextToken(t, KA_SCAN_PLAIN);
        EXPECT_EQ(t.kind, uint32_t(KA_TOKEN_COMMENT)) << c.name;
        EXPECT_EQ(narrow(t.data, t.len), s.text.substr(0, s.end)) << c.name;
        u.setInput(W(w), w.size());
        u.returnComments = 0;
        u.skipComments = 1;
        u.nextToken(t, KA_SCAN_PLAIN);
        EXPECT_EQ(narrow(t.data, t.len), next) << c.name;
    }
}

TEST(SqlComment, EscapeScannerCountsAndTranslatesOnlyOutsideComments)
{
    for (const CommentCase& c : katest::commentCases()) {
        const Scanned s = scanned(c);
        const std::u16string w = wide(s.text);
        katest::ErrorScope errors;
        HiveEscapeTranslator hive;
        BaseSqlStringW text(W(w), int64_t(w.size()));
        uint32_t markers = 0;
        int32_t returned = 0;
        int32_t call = 0;
        ASSERT_TRUE(translateEscapes(hive, text, 0, &markers, &returned, &call).ok()) << c.name;
        EXPECT_EQ(markers, c.closed ? 1u : 0u) << c.name;
        const std::string out = narrow(text.data, text.len);
        EXPECT_EQ(out.find("{d"), c.closed ? std::string::npos : c.comment.size() + 3) << c.name << ": " << out;
        EXPECT_EQ(out.substr(0, c.comment.size()), c.comment) << c.name;
    }
}

TEST(SqlComment, LiteralHookAndTrimSeeQuotesOnlyOutsideComments)
{
    for (const CommentCase& c : katest::commentCases()) {
        const Scanned s = scanned(c);
        std::u16string w = wide(s.text);
        hiveFixQuotedLiterals(reinterpret_cast<uint16_t*>(w.data()), w.size());
        std::string expected = s.text;
        if (c.closed)
            expected.replace(expected.find("O''B") + 1, 1, "\\");
        EXPECT_EQ(katest::narrow(w), expected) << c.name;

        // A semicolon after the text ends the statement unless a comment
        // holds it.
        const std::u16string ended = wide(s.text + " ;");
        KaSubStringW view(W(ended), ended.size());
        hiveTrimStatement(view);
        EXPECT_EQ(view.len, c.closed ? s.text.size() : ended.size()) << c.name;
    }
}

TEST(SqlComment, RewriterPassesEachCommentAndWhatFollowsIt)
{
    for (const CommentCase& c : katest::commentCases()) {
        const std::string rest = " WHERE city <> 'x FROM y' AND name <> ?";
        const std::string tail = c.comment + "\n" + rest;
        const std::u16string in = wide("SELECT name FROM people " + tail);
        HiveSqlRewriter rewriter(0, 1, 1);
        KaStringW out;
        const HiveRewriteResult result = rewriter.rewrite(W(in), W(in) + in.size(), out);
        const std::string sent = result == HiveRewriteResult::done ? narrow(out.data, out.len) : katest::narrow(in);
        ASSERT_GE(sent.size(), tail.size()) << c.name;
        EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail) << c.name << ": " << sent;
    }
}

// A comment inside an escape's arguments is read whole as well: the
// statement after the escape is still rewritten.
TEST(SqlComment, RewriterReadsEachCommentInsideAnEscapeWhole)
{
    for (const CommentCase& c : katest::commentCases()) {
        if (!c.closed)
            continue;
        const std::u16string in = wide("SELECT {fn ucase(name " + c.comment + "\n)} x, [my col] FROM t");
        HiveSqlRewriter rewriter(0, 1, 1);
        KaStringW out;
        ASSERT_EQ(rewriter.rewrite(W(in), W(in) + in.size(), out), HiveRewriteResult::done) << c.name;
        EXPECT_EQ(narrow(out.data, out.len), "SELECT {fn ucase(name " + c.comment + "\n)} `x`, `my col` FROM t t")
            << c.name;
    }
}

}  // namespace
