/*
 * Exercises the KaSubString view, the owning KaString, its wiping form KaStringEx and the
 * KaReplaceString rewriter through googletest cases. Each case runs in the StringTest fixture,
 * which attaches a thread scope and an error scope, so failures are read back as posted native
 * codes or the out-of-memory mark. View cases check length, code page, search, compare and hash
 * rules. Owning cases check exact block sizes, growth, borrowed buffers and overflowing sizes.
 * Wiping cases use a sanitizer free hook to see released blocks wiped, and rewriter cases move a
 * read position and a write position through one target buffer.
 */
#include "foundation/kastring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/kaarray.h"
#include "foundation/kaerror.h"
#include "foundation/kathread.h"
#include "support/errorscope.h"
#include "support/freewatch.h"
#include "foundation/ram.h"
#include "kamessages.h"

// Huge requests must come back as null rather than abort the test.
extern "C" const char* __asan_default_options()
{
    // With this option the sanitizer's allocator returns null for an oversized request, so the
    // out-of-memory cases reach the string's failure path and can check the mark and the untouched
    // text.
    return "allocator_may_return_null=1";
}

namespace {

using katest::FreeWatch;

// Fixture shared by every case: each test gets a fresh thread scope and error list, so posted
// errors never carry over between cases.
class StringTest : public ::testing::Test {
protected:
    // An assertion failure in SetUp ends the test before its body runs, so no case runs without an
    // attached thread.
    void SetUp() override { ASSERT_EQ(thread.attached, 1); }
    // Scans every recorded error for a matching native code; null records are skipped rather than
    // dereferenced.
    bool posted(uint16_t native) const
    {
        for (size_t i = 0; i < list.count; ++i) {
            KaError* e = list.recordAt(i);
            if (e != nullptr && e->nativeCode == native)
                return true;
        }
        return false;
    }
    // Both must be clear: the out-of-memory cases show an allocation failure through
    // outOfMemoryMark, which is kept apart from the counted records.
    bool nothingPosted() const { return list.count == 0 && list.outOfMemoryMark == 0; }

    // Members are built in declaration order, so the thread scope exists before the error scope
    // and is torn down after it.
    katest::ThreadScope thread;
    katest::ErrorScope errors;
    // The reference binds to the list inside errors, which is already constructed because errors
    // is declared first.
    KaErrorList& list = errors.list;
};

// Builds the string from data and len, so inner zero bytes are kept; an unset view has null data
// and len 0, which becomes "" instead of a string built from a null pointer.
std::string text(const KaSubString& s)
{
    return std::string(s.data != nullptr ? s.data : "", s.len);
}

// ---- views -----------------------------------------------------------------

TEST_F(StringTest, ViewConstructorsAndSet)
{
    // The code-page-only constructor leaves the view with no bytes at all.
    KaSubString empty(KA_TEXT_UTF8);
    EXPECT_EQ(empty.len, 0u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.codePage, KA_TEXT_UTF8);

    // The counted constructor takes exactly the first 3 bytes and falls back to the locale code
    // page.
    KaSubString counted("abcdef", 3);
    EXPECT_EQ(text(counted), "abc");
    EXPECT_EQ(counted.codePage, KA_TEXT_LOCALE);

    KaSubString terminated("hello", KA_TEXT_UTF8);
    EXPECT_EQ(terminated.len, 5u);
    EXPECT_EQ(terminated.codePage, KA_TEXT_UTF8);

    terminated.set("xy", 2);
    EXPECT_EQ(terminated.len, 2u);
    // lenAtSet keeps the length given when the view was set, apart from later trimming of len.
    EXPECT_EQ(terminated.lenAtSet, 2u);
    EXPECT_EQ(terminated.codePage, KA_TEXT_LOCALE);  // set without a code page resets it
}

TEST_F(StringTest, TerminatedTextConstructorsHandBackTheLength)
{
    // The terminated-text constructors stop at the first zero byte, so this array reads as length
    // 2.
    static const char withInnerZero[] = "ab\0cd";
    struct Case {
        const char* text;
        int32_t encoding;  // 0: the overload without one
        size_t expectedLen;
        int32_t expectedCodePage;
    } cases[] = {
        {"hello", 0, 5, KA_TEXT_LOCALE},       {"", 0, 0, KA_TEXT_LOCALE},
        {withInnerZero, 0, 2, KA_TEXT_LOCALE}, {"\xC3\xA9t\xC3\xA9", KA_TEXT_UTF8, 5, KA_TEXT_UTF8},
        {nullptr, 0, 0, KA_TEXT_LOCALE},       {nullptr, KA_TEXT_UTF8, 0, KA_TEXT_UTF8},
    };
    for (const auto& c : cases) {
        // A sentinel value: a constructor that forgot to write the length would leave it in place
        // and fail the check.
        size_t length = 0xA5A5;
        // Encoding 0 in the table selects the overload without a code page, which then reports
        // KA_TEXT_LOCALE.
        KaSubString view = c.encoding == 0 ? KaSubString(c.text, &length)
                                           : KaSubString(c.text, static_cast<KaTextEncoding>(c.encoding), &length);
        const char* shown = c.text != nullptr ? c.text : "(null)";
        EXPECT_EQ(length, c.expectedLen) << shown;
        EXPECT_EQ(view.len, c.expectedLen) << shown;
        EXPECT_EQ(view.lenAtSet, c.expectedLen) << shown;
        // A null text gives a null data pointer, length 0 and the requested or default code page.
        EXPECT_EQ(view.data, c.text) << shown;  // a view, not a copy
        EXPECT_EQ(view.codePage, c.expectedCodePage) << shown;
    }

    // The length is optional.
    KaSubString unwanted("abc", static_cast<size_t*>(nullptr));
    EXPECT_EQ(unwanted.len, 3u);
    KaSubString unwantedUtf8("abcd", KA_TEXT_UTF8, nullptr);
    EXPECT_EQ(unwantedUtf8.len, 4u);
    EXPECT_TRUE(nothingPosted());
}

// Case folding makes "abc" equal "ABC"; when one text is a prefix of the other, the shorter sorts
// first, and "b" beats "A" because letters are compared folded.
TEST_F(StringTest, CompareIsCaseInsensitiveAndShorterFirst)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0}, {"abc", "ABD", -1}, {"ab", "abc", -1}, {"b", "A", 1}, {"", "", 0}, {"", "a", -1},
    };
    for (const auto& c : cases) {
        KaSubString a(c.a);
        KaSubString b(c.b);
        // The call goes through the KaObject base reference, so the compare reached is the one
        // seen through that interface.
        EXPECT_EQ(static_cast<const KaObject&>(a).compare(b), c.expected) << c.a << " vs " << c.b;
    }
}

// The hash folds case and reads at most five bytes: "abcdeX" and "abcdeY" differ only in their
// sixth byte and hash alike, while a difference in the fourth byte shows up; the empty view hashes
// to 0.
TEST_F(StringTest, HashFoldsCaseAndLooksAtFiveBytes)
{
    EXPECT_EQ(KaSubString("Server").hash(), KaSubString("SERVER").hash());
    EXPECT_EQ(KaSubString("abcdeX").hash(), KaSubString("abcdeY").hash());
    EXPECT_NE(KaSubString("abcd").hash(), KaSubString("abce").hash());
    EXPECT_EQ(KaSubString().hash(), 0u);
}

TEST_F(StringTest, SearchesStepWholeCharacters)
{
    // "é" is C3 A9 in UTF-8: its second byte is no character of its own.
    KaSubString utf8("x\xC3\xA9y\xA9", KA_TEXT_UTF8);
    // Bytes are x, C3, A9, y, A9: the A9 at index 2 is the tail of é and is stepped over, so the
    // lone A9 at index 4 is found.
    EXPECT_EQ(utf8.findChar('\xA9', 0), 4u);
    // Not found is reported as the view's length, here 5, because the only A9 followed by y starts
    // inside a character.
    EXPECT_EQ(utf8.find("\xA9y", 0), utf8.len);
    EXPECT_EQ(utf8.countChar('\xA9'), 1u);

    KaSubString plain("a;b;c");
    EXPECT_EQ(plain.findChar(';', 0), 1u);
    EXPECT_EQ(plain.findChar(';', 2), 3u);
    // A start past the end gives the length, the same not-found value as a miss.
    EXPECT_EQ(plain.findChar(';', 9), plain.len);
    EXPECT_EQ(plain.find("b;", 0), 2u);
    EXPECT_EQ(plain.find("c;", 0), plain.len);  // would run past the end
    EXPECT_EQ(plain.countChar(';'), 2u);
    // An empty view has length 0, so its not-found answer is 0.
    EXPECT_EQ(KaSubString().findChar('a', 0), 0u);
    EXPECT_EQ(KaSubString().find("a", 0), 0u);
}

TEST_F(StringTest, CountCharStopsAtZeroByte)
{
    const char bytes[] = {'a', 'x', 0, 'x', 'x'};
    // The view spans all five bytes, but counting ends at the zero byte, so only the x before it
    // counts.
    KaSubString s(bytes, sizeof bytes);
    EXPECT_EQ(s.countChar('x'), 1u);
}

TEST_F(StringTest, IndexInMatchesWholeEntries)
{
    const char* list[] = {"SERVER", "server", "serv"};
    KaSubString key("server");
    // indexIn needs an exact, case-sensitive match of a whole entry, so "server" skips "SERVER"
    // and lands on index 1.
    EXPECT_EQ(key.indexIn(list, 3), 1u);
    EXPECT_EQ(key.indexInNoCase(list, 3), 0u);
    // A prefix of an entry is no match; a miss returns the entry count, here 3.
    EXPECT_EQ(KaSubString("ser").indexIn(list, 3), 3u);
    // Case-free matching still needs the whole entry: "SERV" is not taken as a prefix of "SERVER"
    // and matches "serv" at index 2.
    EXPECT_EQ(KaSubString("SERV").indexInNoCase(list, 3), 2u);
}

TEST_F(StringTest, TrimRightShortensOnlyTheVisibleLength)
{
    // Blank, tab and newline are trimmed: len drops from 5 to 2 while lenAtSet keeps 5.
    KaSubString s("ab \t\n");
    s.trimRight();
    EXPECT_EQ(s.len, 2u);
    EXPECT_EQ(s.lenAtSet, 5u);
    KaSubString blanks("   ");
    blanks.trimRight();
    EXPECT_EQ(blanks.len, 0u);
}

TEST_F(StringTest, BracesAreRecognised)
{
    struct Case {
        const char* s;
        int braced;
        int needs;
    } cases[] = {
        {"", 0, 0}, {"a;b", 0, 1}, {"{x", 0, 1}, {"ab", 0, 0}, {"{a}", 1, 1}, {"{", 0, 1}, {"}", 0, 0}, {"{}", 1, 1},
    };
    for (const auto& c : cases) {
        KaSubString s(c.s);
        EXPECT_EQ(s.isBraced(), c.braced) << c.s;
        EXPECT_EQ(s.needsBraces(), c.needs) << c.s;
    }
}

TEST_F(StringTest, StripBracesTakesTheInside)
{
    KaString dest;
    ASSERT_TRUE(dest.assign("old").ok());
    // The inside of the braces replaces dest's earlier text "old".
    EXPECT_TRUE(KaSubString("{pa;ss}").stripBracesInto(dest).ok());
    EXPECT_EQ(text(dest), "pa;ss");
    // An unbraced source leaves dest empty, with len and lenAtSet both 0.
    EXPECT_TRUE(KaSubString("plain").stripBracesInto(dest).ok());
    EXPECT_EQ(dest.len, 0u);
    EXPECT_EQ(dest.lenAtSet, 0u);
}

TEST_F(StringTest, UnescapeBracedUndoublesTheClosingByte)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"{a}}b}", "a}b"}, {"{}", ""}, {"{x}", "x"}, {"{a}}}}}", "a}}"}, {"{ab}}", "ab}"},
    };
    for (const auto& c : cases) {
        KaString dest;
        ASSERT_TRUE(KaSubString(c.in).unescapeBracedInto(dest, '}').ok());
        EXPECT_EQ(text(dest), c.out) << c.in;
    }
}

TEST_F(StringTest, QuoteAndUnquoteIntoCallerBuffers)
{
    char out[32];
    std::memset(out, '#', sizeof out);
    KaSubString s("it's");
    // Writes the opening quote, the text with each quote doubled, the closing quote and a
    // terminator, and returns a pointer to the terminator: 7 text bytes, so end is out + 11.
    char* end = s.quoteInto(out + 4);
    EXPECT_STREQ(out + 4, "'it''s'");
    EXPECT_EQ(end, out + 4 + 7);
    EXPECT_EQ(out[3], '#');
    // The byte after the terminator stays '#', so exactly 8 bytes were written and nothing before
    // out + 4.
    EXPECT_EQ(out[4 + 8], '#');

    std::memset(out, '#', sizeof out);
    // Unquoting "'it''s'" writes the 4 bytes of "it's" plus a terminator, returning out + 8 and
    // leaving out[9] untouched.
    end = KaSubString("'it''s'").unquoteInto(out + 4);
    EXPECT_STREQ(out + 4, "it's");
    EXPECT_EQ(end, out + 8);
    EXPECT_EQ(out[3], '#');
    EXPECT_EQ(out[9], '#');
}

TEST_F(StringTest, SplitLinesMakesOwnedStringsAndLeavesTheViewAlone)
{
    // The view ends where its bytes end: nothing may be written behind it.
    char bytes[] = {'a', '\n', '\n', 'b', 'b', '\n', 'c', '#'};
    // The view covers 7 of the 8 bytes; the '#' at index 7 shows no terminator is written behind
    // the view.
    KaSubString view(bytes, 7, KA_TEXT_UTF8);
    KaArray lines;
    ASSERT_TRUE(view.splitLines(lines).ok());
    EXPECT_EQ(bytes[7], '#');
    // The empty line between the two newlines is dropped, so "a\n\nbb\nc" yields 3 lines.
    ASSERT_EQ(lines.count, 3u);
    // The array owns its KaString elements, and each line keeps the view's UTF-8 code page.
    EXPECT_NE(lines.flags & KaArray::ownsElements, 0);
    const char* expected[] = {"a", "bb", "c"};
    for (size_t i = 0; i < 3; ++i) {
        auto* line = static_cast<KaString*>(lines.at(i));
        EXPECT_EQ(text(*line), expected[i]);
        EXPECT_EQ(line->codePage, KA_TEXT_UTF8);
    }

    KaArray trailing;
    ASSERT_TRUE(KaSubString("x\n").splitLines(trailing).ok());
    // A trailing newline adds no empty last line.
    EXPECT_EQ(trailing.count, 1u);
}

// ---- owning strings --------------------------------------------------------

TEST_F(StringTest, AssignTakesAnExactBlockWithTerminator)
{
    KaString s;
    // A fresh string owns its (absent) block and has capacity 0.
    EXPECT_EQ(s.owns, 1);
    EXPECT_EQ(s.capacity, 0u);
    ASSERT_TRUE(s.assign("").ok());
    EXPECT_EQ(s.len, 0u);
    // assign allocates len + 1 bytes exactly: "" takes 1 byte, holding only the terminator.
    EXPECT_EQ(s.capacity, 1u);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.data[0], 0);

    ASSERT_TRUE(s.assign("abcdef", 4, KA_TEXT_UTF8).ok());
    EXPECT_EQ(text(s), "abcd");
    // Taking 4 bytes gives capacity 5 and writes a terminator at index 4.
    EXPECT_EQ(s.capacity, 5u);
    EXPECT_EQ(s.lenAtSet, 4u);
    EXPECT_EQ(s.data[4], 0);
    EXPECT_EQ(s.codePage, KA_TEXT_UTF8);
}

TEST_F(StringTest, AssignFromOwnTextKeepsIt)
{
    KaString s;
    ASSERT_TRUE(s.assign("hello world").ok());
    // The source lies inside the block being replaced, yet the result is "world", so the bytes are
    // taken before the old block goes.
    ASSERT_TRUE(s.assign(s.data + 6, 5).ok());
    EXPECT_EQ(text(s), "world");
}

TEST_F(StringTest, AppendGrowsExactly)
{
    KaString s;
    ASSERT_TRUE(s.assign("ab").ok());
    ASSERT_TRUE(s.append("cd").ok());
    EXPECT_EQ(s.len, 4u);
    // Growth is exact: "ab" plus "cd" needs 4 + 1 = 5 bytes, and one more char makes 6.
    EXPECT_EQ(s.capacity, 5u);
    EXPECT_EQ(std::memcmp(s.data, "abcd", 4), 0);
    ASSERT_TRUE(s.appendChar('e').ok());
    EXPECT_EQ(s.capacity, 6u);
    // Room already there: no new block.
    char* before = s.data;
    // With len cut to 1, appending 2 bytes needs 1 + 2 + 1 = 4 of the 6 bytes, so the block stays.
    s.len = 1;
    ASSERT_TRUE(s.append("xy", 2).ok());
    EXPECT_EQ(s.data, before);
    EXPECT_EQ(text(s), "axy");
}

TEST_F(StringTest, AppendOfOwnTextSurvivesReallocation)
{
    KaString s;
    ASSERT_TRUE(s.assign("abc").ok());
    // The source is the string's own block, which grows from 4 to 7 bytes; the result shows the
    // copy survives the move.
    ASSERT_TRUE(s.append(s.data, s.len).ok());
    EXPECT_EQ(text(s), "abcabc");
}

TEST_F(StringTest, AllocateGivesAnEmptyBlock)
{
    KaString s;
    // allocate adds room for the terminator: 10 requested gives capacity 11, and 10 appended bytes
    // then fit without growth.
    ASSERT_TRUE(s.allocate(10, KA_TEXT_UTF8).ok());
    EXPECT_EQ(s.len, 0u);
    EXPECT_EQ(s.capacity, 11u);
    EXPECT_EQ(s.codePage, KA_TEXT_UTF8);
    ASSERT_TRUE(s.append("0123456789").ok());
    EXPECT_EQ(s.capacity, 11u);
}

TEST_F(StringTest, NumbersAreAppendedInDecimal)
{
    KaString s;
    ASSERT_TRUE(s.assign("n=").ok());
    ASSERT_TRUE(s.appendNumber(UINT64_MAX).ok());
    ASSERT_TRUE(s.append(",").ok());
    // INT64_MIN has no positive int64 counterpart, so its magnitude must be produced without
    // negating it in int64.
    ASSERT_TRUE(s.appendSignedNumber(INT64_MIN).ok());
    ASSERT_TRUE(s.append(",").ok());
    ASSERT_TRUE(s.appendNumber(0).ok());
    EXPECT_EQ(text(s), "n=18446744073709551615,-9223372036854775808,0");
}

TEST_F(StringTest, AttachedBufferRefusesToGrow)
{
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer + 4, "abc", 3);
    KaString s;
    // Capacity 8 counts the terminator, so with len 3 up to 4 more bytes fit.
    s.attach(buffer + 4, 8, 3);
    EXPECT_EQ(s.owns, 0);

    ASSERT_TRUE(s.append("defg").ok());  // 3 + 4 + 1 fits in 8
    EXPECT_TRUE(nothingPosted());
    EXPECT_EQ(text(s), "abcdefg");

    // One more byte would need 9 bytes; the borrowed buffer is not grown, the borrowed-buffer code
    // is posted and text and pointer stay as they were.
    EXPECT_TRUE(s.append("h").failed());
    EXPECT_TRUE(posted(MSG_STRING_BUFFER_BORROWED));
    EXPECT_EQ(text(s), "abcdefg");
    EXPECT_EQ(s.data, buffer + 4);
    // Bytes outside buffer + 4 to buffer + 12 are checked to show nothing was written around the
    // borrowed span.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buffer[i], '#');
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(buffer[i], '#');
}

TEST_F(StringTest, AttachedNullBufferRefusesToGrow)
{
    KaString s;
    // A null borrowed buffer with capacity 0 is treated the same: the append fails and data stays
    // null.
    s.attach(nullptr, 0, 0);
    EXPECT_TRUE(s.append("a").failed());
    EXPECT_TRUE(posted(MSG_STRING_BUFFER_BORROWED));
    EXPECT_EQ(s.data, nullptr);
}

TEST_F(StringTest, FreeBufferEmptiesAndAllowsGrowthAgain)
{
    char buffer[8] = "abc";
    KaString s;
    s.attach(buffer, sizeof buffer, 3);
    // Releasing a borrowed buffer only resets the fields; the caller's bytes are left alone, and
    // the string then allocates its own block for the next append.
    s.freeBuffer();
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.len, 0u);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_STREQ(buffer, "abc");  // a borrowed buffer is not the string's to free
    ASSERT_TRUE(s.append("xyz").ok());
    EXPECT_EQ(text(s), "xyz");
}

TEST_F(StringTest, AdoptTakesOwnership)
{
    auto* block = static_cast<char*>(ramAlloc(8));
    std::memcpy(block, "abc", 4);
    KaString s;
    // The block here comes from ramAlloc with capacity 8 and len 3; once adopted, the string owns
    // it and grows it for an append needing 12 bytes.
    s.adopt(block, 8, KA_TEXT_UTF8, 3);
    EXPECT_EQ(s.owns, 1);
    ASSERT_TRUE(s.append("defghijk").ok());  // grows the adopted block
    EXPECT_EQ(text(s), "abcdefghijk");
}

TEST_F(StringTest, ReplaceCases)
{
    struct Case {
        const char* start;
        size_t position;
        size_t count;
        const char* data;
        size_t n;
        const char* expected;
    } cases[] = {
        {"hello world", 6, 5, "there", 5, "hello there"},
        {"hello world", 0, 5, "hi", 2, "hi world"},     // shrinking
        {"hello world", 5, 0, ",", 1, "hello, world"},  // insertion
        {"hello world", 5, 6, nullptr, 0, "hello"},     // deletion
        {"abc", 1, 1, "XYZ", 0, "aXYZc"},               // n 0: terminated length
        {"abc", 3, 0, "d", 1, "abcd"},                  // at the end
        {"abc", 9, 4, "d", 1, "abcd"},                  // past the end: pulled back
        {"abc", 1, 99, "", 0, "a"},                     // count past the end
    };
    for (const auto& c : cases) {
        KaString s;
        ASSERT_TRUE(s.assign(c.start).ok());
        ASSERT_TRUE(s.replace(c.position, c.count, c.data, c.n).ok()) << c.start;
        EXPECT_EQ(text(s), c.expected) << c.start;
        // Every case keeps a terminator right after the text.
        EXPECT_EQ(s.data[s.len], 0) << c.start;
    }
}

TEST_F(StringTest, ReplaceWithOwnText)
{
    KaString s;
    ASSERT_TRUE(s.assign("abcdef").ok());
    // The source lies inside the string: replacing byte 0 of "abcdef" with the 3 bytes at offset 3
    // gives "def" + "bcdef".
    ASSERT_TRUE(s.replace(0, 1, s.data + 3, 3).ok());
    EXPECT_EQ(text(s), "defbcdef");
}

TEST_F(StringTest, ReplaceRangeUsesTheViewOffset)
{
    KaString s;
    ASSERT_TRUE(s.assign("key=value").ok());
    KaSubString range(s.data + 4, 5);
    // The position comes from range.data minus s.data, here 4, and the count from range.len, 5, so
    // the range must point into s.
    ASSERT_TRUE(s.replaceRange(range, "v2", 2).ok());
    EXPECT_EQ(text(s), "key=v2");
}

TEST_F(StringTest, ReplaceAllCases)
{
    struct Case {
        const char* start;
        const char* pattern;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},  // the search resumes after each replacement
        {"a;b;;c", ";", nullptr, "abc"}, {"a;b;;c", ";", "", "abc"}, {"SELECT {fn x}", "{fn ", "", "SELECT x}"},
        {"abc", "", "x", "abc"},  // an empty pattern occurs nowhere
        {"abc", "z", "x", "abc"},
    };
    for (const auto& c : cases) {
        KaString s;
        ASSERT_TRUE(s.assign(c.start).ok());
        ASSERT_TRUE(s.replaceAll(c.pattern, c.replacement).ok()) << c.start;
        EXPECT_EQ(text(s), c.expected) << c.start;
    }
}

TEST_F(StringTest, ReplaceAllThatKeepsTheMatchEnds)
{
    // Inserting before each match (count 0) must not find the same match again.
    KaString s;
    ASSERT_TRUE(s.assign("a.b.c").ok());
    // A count of 0 replaces none of the match, so each "." stays and one backslash goes in front
    // of it, making 5 bytes into 7.
    ASSERT_TRUE(s.replaceAll(".", 0, "\\", 1).ok());
    EXPECT_EQ(text(s), "a\\.b\\.c");
}

TEST_F(StringTest, QuoteAndUnquoteInPlace)
{
    KaString s;
    ASSERT_TRUE(s.assign("it's").ok());
    ASSERT_TRUE(s.quote('\'').ok());
    EXPECT_EQ(text(s), "'it''s'");
    EXPECT_EQ(s.len, 7u);
    // unquote returns no status; it works in place and only shrinks the text.
    s.unquote();
    EXPECT_EQ(text(s), "it's");
    EXPECT_EQ(s.len, 4u);

    KaString other;
    ASSERT_TRUE(other.assign("x").ok());
    // The other string is appended wrapped in the given quote byte.
    ASSERT_TRUE(s.appendQuoted(other, '"').ok());
    EXPECT_EQ(text(s), "it's\"x\"");
}

TEST_F(StringTest, QuoteCountsQuotesPastAZeroByte)
{
    KaString s;
    // The 4 bytes are 'a', a zero byte and two quotes.
    ASSERT_TRUE(s.assign("a\0''", 4).ok());
    // Quotes past the zero byte are still counted: 2 quotes doubled make 4, plus 2 wrapping quotes
    // and the other 2 bytes give 8.
    ASSERT_TRUE(s.quote('\'').ok());
    EXPECT_EQ(text(s), std::string("'a\0'''''", 8));
    EXPECT_LE(s.len + 1, s.capacity);
}

TEST_F(StringTest, QuoteOnBorrowedBufferFailsWithTextUnchanged)
{
    char buffer[6] = "it's";
    KaString s;
    s.attach(buffer, sizeof buffer, 4);
    // The quoted form would need 7 + 1 bytes in a 6-byte borrowed buffer, so quote fails and the
    // text is left as "it's".
    EXPECT_TRUE(s.quote('\'').failed());
    EXPECT_TRUE(posted(MSG_STRING_BUFFER_BORROWED));
    EXPECT_EQ(text(s), "it's");
}

TEST_F(StringTest, EnsureTrailingNewlinesOnlyAdds)
{
    KaString s;
    ASSERT_TRUE(s.assign("a\n").ok());
    // "a\n" has one newline, so two are added to reach 3; asking for 1 later adds none and removes
    // none.
    ASSERT_TRUE(s.ensureTrailingNewlines(3).ok());
    EXPECT_EQ(text(s), "a\n\n\n");
    ASSERT_TRUE(s.ensureTrailingNewlines(1).ok());
    EXPECT_EQ(text(s), "a\n\n\n");
}

TEST_F(StringTest, WrapBreaksAtBlanksOutsideQuotes)
{
    struct Case {
        const char* start;
        size_t width;
        char q1;
        const char* expected;
    } cases[] = {
        {"aaaa bbbb cccc", 10, 0, "aaaa bbbb\ncccc"},
        {"aaaa bbbb cccc", 14, 0, "aaaa bbbb cccc"},  // fits
        {"'a b' cc", 2, '\'', "'a b'\ncc"},           // the quoted blank is no break point
        {"'a b' cc", 2, 0, "'a\nb'\ncc"},
        {"abcdefghij klm", 4, 0, "abcdefghij\nklm"},  // no blank: the line runs on
    };
    for (const auto& c : cases) {
        KaString s;
        ASSERT_TRUE(s.assign(c.start).ok());
        // The third argument is a second quote byte; here '"' never occurs in the texts.
        ASSERT_TRUE(s.wrap(c.width, c.q1, '"', 0).ok()) << c.start;
        EXPECT_EQ(text(s), c.expected) << c.start;
    }
}

TEST_F(StringTest, WrapOnBorrowedBufferKeepsTheText)
{
    char buffer[15] = "aaaa bbbb cccc";
    KaString s;
    s.attach(buffer, 14, 14);
    // wrap fails on the borrowed buffer, and the text is still intact afterwards.
    EXPECT_TRUE(s.wrap(4, 0, 0, 0).failed());
    EXPECT_TRUE(posted(MSG_STRING_BUFFER_BORROWED));
    EXPECT_EQ(text(s), "aaaa bbbb cccc");
}

TEST_F(StringTest, RunsBecomeOneBlank)
{
    struct Case {
        const char* start;
        int which;  // 0 newlines, 1 tabs, 2 CR/LF
        char q1;
        const char* expected;
    } cases[] = {
        {"a\n\nb\n", 0, 0, "a b"},    {"'x\ny'\nz", 0, '\'', "'x\ny' z"}, {"no breaks", 0, 0, "no breaks"},
        {"a\t\tb\tc", 1, 0, "a b c"}, {"a\r\nb\r\n", 2, 0, "a b"},        {"a\rb", 2, 0, "a b"},
    };
    for (const auto& c : cases) {
        KaString s;
        ASSERT_TRUE(s.assign(c.start).ok());
        const KaStatus status = c.which == 0   ? s.joinLines(c.q1, 0, 0)
                                : c.which == 1 ? s.tabsToBlanks(c.q1, 0, 0)
                                               : s.crlfToBlanks(c.q1, 0, 0);
        ASSERT_TRUE(status.ok()) << c.start;
        EXPECT_EQ(text(s), c.expected) << c.start;
    }
}

TEST_F(StringTest, RemoveCommentsCases)
{
    struct Case {
        const char* start;
        const char* expected;
    } cases[] = {
        {"select 1 -- note\nfrom t", "select 1 \nfrom t"},
        {"select 1 -- to the end", "select 1 "},
        {"a /* x */ b /* y */c", "a  b c"},
        {"a /* unterminated", "a "},
        {"--x\n--y\nz", "\n\nz"},
    };
    for (const auto& c : cases) {
        KaString s;
        ASSERT_TRUE(s.assign(c.start).ok());
        ASSERT_TRUE(s.removeComments().ok());
        EXPECT_EQ(text(s), c.expected) << c.start;
    }
}

TEST_F(StringTest, OutOfMemoryLeavesTheTextAsItWas)
{
    KaString s;
    ASSERT_TRUE(s.assign("keep").ok());
    char* before = s.data;
    // The request fails under the null-returning allocator, the mark is set to 1, and block and
    // capacity 5 are kept.
    EXPECT_TRUE(s.reserve(SIZE_MAX / 2).failed());
    EXPECT_EQ(list.outOfMemoryMark, 1);
    EXPECT_EQ(s.data, before);
    EXPECT_EQ(s.capacity, 5u);
    EXPECT_EQ(text(s), "keep");

    const char tail[] = "x";
    EXPECT_TRUE(s.append(tail, SIZE_MAX / 2).failed());
    // len + SIZE_MAX + 1 wraps around in size_t, so the size check must fail rather than allocate
    // a small block.
    EXPECT_TRUE(s.append(tail, SIZE_MAX).failed());  // the size itself overflows
    EXPECT_EQ(text(s), "keep");

    KaString other;
    EXPECT_TRUE(other.assign("x", SIZE_MAX).failed());
    // A failed first assign leaves the string without a block.
    EXPECT_EQ(other.data, nullptr);
}

// ---- the wiping form -------------------------------------------------------

TEST_F(StringTest, SecretGrowthWipesTheOldBlock)
{
    // FreeWatch relies on the sanitizer's free hook; without it the case is skipped rather than
    // failed.
    if (!FreeWatch::available())
        GTEST_SKIP() << "needs the sanitizer's free hook";
    KaStringEx s;
    ASSERT_TRUE(s.assign("secret!").ok());
    // "secret!" is 7 bytes, so the exact block is 8.
    ASSERT_EQ(s.capacity, 8u);
    FreeWatch watch(s.data, 8);
    // reserve's argument includes the terminator: 16 gives capacity 16, unlike allocate(10), which
    // gives 11; the move to the new block frees the old one after wiping it.
    ASSERT_TRUE(s.reserve(16).ok());
    EXPECT_TRUE(watch.seen());
    EXPECT_TRUE(watch.wiped());
    EXPECT_EQ(text(s), "secret!");
    EXPECT_EQ(s.capacity, 16u);
}

TEST_F(StringTest, SecretWipedOnEveryWayOut)
{
    if (!FreeWatch::available())
        GTEST_SKIP() << "needs the sanitizer's free hook";
    enum Way { freeBuffer, destroy, reassign, append };
    for (Way way : {freeBuffer, destroy, reassign, append}) {
        auto* s = new KaStringEx;
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->assign("pa55word").ok());
        // The watch is set on the block as it stands before each way out.
        FreeWatch watch(s->data, s->capacity);
        switch (way) {
        case freeBuffer: s->freeBuffer(); break;
        case destroy:
            delete s;
            // Clearing the pointer makes the delete at the end of the loop a no-op for this way.
            s = nullptr;
            break;
        case reassign: ASSERT_TRUE(s->assign("other").ok()); break;
        case append: ASSERT_TRUE(s->append(" and more").ok()); break;
        }
        EXPECT_TRUE(watch.seen()) << way;
        EXPECT_TRUE(watch.wiped()) << way;
        // Deleting a null pointer does nothing, so each way ends with the string destroyed exactly
        // once.
        delete s;
    }
}

// An edit that works on a copy of the text (quoting it, or replacing with
// text taken from the string itself) wipes that copy as it gives it back.
TEST_F(StringTest, SecretEditsWipeTheirWorkingCopies)
{
    if (!katest::SecretWatch::available())
        GTEST_SKIP() << "needs the sanitizer's free hook";
    // The watch follows freed blocks holding the secret text; leaks counts those freed without
    // being wiped.
    katest::SecretWatch watch("pa55word");
    {
        KaStringEx s;
        ASSERT_TRUE(s.assign("pa55word").ok());
        ASSERT_TRUE(s.quote('\'').ok());
        // Compared in place: a heap copy made here would count as unwiped.
        EXPECT_STREQ(s.data, "'pa55word'");
        // The source lies inside the string: replacing the opening quote with the 8 bytes after it
        // gives the secret twice and the closing quote.
        ASSERT_TRUE(s.replace(0, 1, s.data + 1, 8).ok());
        EXPECT_STREQ(s.data, "pa55wordpa55word'");
    }
    // At least one block holding the secret must have been freed, and none unwiped, including the
    // working copies.
    EXPECT_GT(watch.frees(), 0);
    EXPECT_EQ(watch.leaks(), 0);
}

TEST_F(StringTest, PlainStringIsNotWiped)
{
    if (!FreeWatch::available())
        GTEST_SKIP() << "needs the sanitizer's free hook";
    KaString s;
    ASSERT_TRUE(s.assign("visible").ok());
    FreeWatch watch(s.data, s.capacity);
    s.freeBuffer();
    EXPECT_TRUE(watch.seen());
    // The plain type releases its block with the bytes as they were; wiping belongs to KaStringEx.
    EXPECT_FALSE(watch.wiped());
}

TEST_F(StringTest, SecretReserveFailureKeepsTheBuffer)
{
    KaStringEx s;
    ASSERT_TRUE(s.assign("secret").ok());
    char* before = s.data;
    // A failed growth of the wiping form also keeps the old block, so the secret is neither lost
    // nor freed.
    EXPECT_TRUE(s.reserve(SIZE_MAX / 2).failed());
    EXPECT_EQ(list.outOfMemoryMark, 1);
    EXPECT_EQ(s.data, before);
    EXPECT_EQ(text(s), "secret");
}

TEST_F(StringTest, SecretOnBorrowedBufferRefusesToGrow)
{
    char buffer[4] = "abc";
    KaStringEx s;
    s.attach(buffer, 4, 3);
    EXPECT_TRUE(s.append("d").failed());
    EXPECT_TRUE(posted(MSG_STRING_BUFFER_BORROWED));
    s.freeBuffer();
    // freeBuffer on a borrowed buffer neither frees nor wipes it.
    EXPECT_STREQ(buffer, "abc");  // not the string's to wipe
}

// ---- the rewriter ----------------------------------------------------------

// Replaces every "?" by the given text, the way the SQL layer rewrites markers.
void replaceMarkers(KaString& target, const char* with)
{
    // The rewriter is itself a view of the unread part of target: len and findChar work on what is
    // still to be read, and the result is closed up into target when r goes out of scope.
    KaReplaceString r(target);
    while (r.len > 0) {
        // findChar returns len when no marker is left, so copyThrough then copies all of the rest.
        size_t at = r.findChar('?', 0);
        r.copyThrough(at);
        // Unread length 0 after the copy means no marker was found.
        if (r.len == 0)
            break;
        // skip drops the marker without copying it to the output.
        r.skip(1);
        // An ASSERT in a void helper ends only this helper, not the calling test.
        ASSERT_TRUE(r.emit(with, std::strlen(with)).ok());
    }
}

TEST_F(StringTest, RewriterReplacesMarkers)
{
    struct Case {
        const char* start;
        const char* with;
        const char* expected;
    } cases[] = {
        {"SELECT ? FROM t WHERE x = ?", "'v'", "SELECT 'v' FROM t WHERE x = 'v'"},
        {"a?b", "", "ab"},
        {"??", "x", "xx"},
        {"none", "x", "none"},
    };
    for (const auto& c : cases) {
        KaString s;
        ASSERT_TRUE(s.assign(c.start).ok());
        replaceMarkers(s, c.with);
        EXPECT_EQ(text(s), c.expected) << c.start;
        // After the rewriter closes up, the block still holds len plus a terminator.
        EXPECT_LE(s.len + 1, s.capacity);
    }
}

TEST_F(StringTest, RewriterOpensTheGapWithSlack)
{
    KaString s;
    ASSERT_TRUE(s.assign("abcdefghijklmnopqrstuvwxyz").ok());
    {
        KaReplaceString r(s);
        r.skip(4);
        ASSERT_TRUE(r.emit("0123456789", 10).ok());
        // The 26-byte text has capacity 27; emitting 10 bytes after skipping 4 needs more than the
        // 4-byte gap, so the block becomes 26 + 523 = 549.
        EXPECT_EQ(s.capacity, 26u + 523u);
        // The 22 unread bytes move to the end: read position 526 plus 22 is 548, leaving the last
        // byte for the terminator and 516 bytes of gap after the 10 written.
        EXPECT_EQ(r.readPos, 4u + 522u);
        EXPECT_EQ(r.writePos, 10u);
        EXPECT_EQ(r.data, s.data + r.readPos);
        EXPECT_EQ(text(r), "efghijklmnopqrstuvwxyz");
    }
    EXPECT_EQ(text(s), "0123456789efghijklmnopqrstuvwxyz");
    // Closing up shrinks the block to exactly len + 1, here 33.
    EXPECT_EQ(s.capacity, s.len + 1);
}

TEST_F(StringTest, RewriterEmitsFromItsOwnUnreadText)
{
    KaString s;
    ASSERT_TRUE(s.assign("abc").ok());
    {
        KaReplaceString r(s);
        // Duplicates the unread text, which moves while the gap opens.
        ASSERT_TRUE(r.emit(r.data, 3).ok());
        r.copyThrough(3);
    }
    EXPECT_EQ(text(s), "abcabc");
}

TEST_F(StringTest, RewriterWithoutEditsLeavesTheTarget)
{
    KaString s;
    ASSERT_TRUE(s.assign("abc").ok());
    ASSERT_TRUE(s.reserve(50).ok());
    {
        KaReplaceString r(s);
        r.copyThrough(2);
    }
    EXPECT_EQ(text(s), "abc");
    // With nothing emitted, the target keeps its text and its reserved capacity of 50.
    EXPECT_EQ(s.capacity, 50u);
}

TEST_F(StringTest, RewriterQuotesEmittedText)
{
    KaString s;
    ASSERT_TRUE(s.assign("x=?").ok());
    {
        KaReplaceString r(s);
        r.copyThrough(2);
        r.skip(1);
        // emitQuoted wraps the text in the quote byte and doubles inner quotes, giving "'it''s'".
        ASSERT_TRUE(r.emitQuoted("it's", 4, '\'').ok());
    }
    EXPECT_EQ(text(s), "x='it''s'");
}

TEST_F(StringTest, RewriterQuotesItsOwnUnreadText)
{
    // The unread text moves while the gap opens under the quoted copy.
    KaString s;
    ASSERT_TRUE(s.assign("it's").ok());
    {
        KaReplaceString r(s);
        // Quoting the unread text while it moves still yields "'it''s'", and copyThrough then adds
        // the 4 unread bytes.
        ASSERT_TRUE(r.emitQuoted(r.data, r.len, '\'').ok());
        r.copyThrough(r.len);
    }
    EXPECT_EQ(text(s), "'it''s'it's");
}

TEST_F(StringTest, RewriterOnBorrowedTargetFailsCleanly)
{
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, "a?b", 3);
    KaString s;
    s.attach(buffer, 4, 3);
    {
        KaReplaceString r(s);
        r.copyThrough(1);
        r.skip(1);
        // Nine bytes cannot fit in the 4-byte borrowed buffer, so the emit fails with the
        // borrowed-buffer code.
        EXPECT_TRUE(r.emit("long text", 9).failed());
        EXPECT_TRUE(posted(MSG_STRING_BUFFER_BORROWED));
    }
    // The marker was skipped; the rest is closed up inside the caller's buffer.
    EXPECT_EQ(text(s), "ab");
    // The string keeps the caller's buffer, and bytes from index 4 on stay '#'.
    EXPECT_EQ(s.data, buffer);
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(buffer[i], '#');
}

TEST_F(StringTest, RewriterOnSecretWipesWhatItGivesUp)
{
    if (!FreeWatch::available())
        GTEST_SKIP() << "needs the sanitizer's free hook";
    KaStringEx s;
    ASSERT_TRUE(s.assign("PWD=?").ok());
    FreeWatch watch(s.data, s.capacity);
    {
        KaReplaceString r(s);
        r.copyThrough(4);
        r.skip(1);
        // "PWD=?" has a 6-byte block; emitting 7 bytes needs a larger one, and the old block is
        // wiped as it is freed, already before the rewriter closes up.
        ASSERT_TRUE(r.emit("hunter2", 7).ok());
        EXPECT_TRUE(watch.seen());
        EXPECT_TRUE(watch.wiped());
    }
    EXPECT_EQ(text(s), "PWD=hunter2");
}

}  // namespace
