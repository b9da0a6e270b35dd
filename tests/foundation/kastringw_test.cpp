// UTF-16 strings: holding, growing, editing and narrowing text, the wiping
// form, the rewriter and the key caches.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "support/errorscope.h"
#include "support/localescope.h"
#include "foundation/kaarray.h"
#include "foundation/kastring.h"
#include "foundation/kastringw.h"
#include "foundation/ram.h"
#include "kamessages.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KA_HAVE_ASAN 1
#endif

namespace {

using katest::ErrorScope;
using katest::W;

// Copies exactly len units, so zero units inside the text take part in the comparisons below;
// KaStringW and KaReplaceStringW arguments are accepted here as well.
std::u16string text(const KaSubStringW& s)
{
    return katest::u16(s.data, s.len);
}

// A four-byte UTF-8 sequence becomes one surrogate pair, so len counts UTF-16 units (2), not
// characters, and a zero unit is written after the last one.
TEST(KaStringW, AssignNarrowUtf8)
{
    KaStringW s;
    ASSERT_TRUE(s.assignNarrow("\xF0\x9F\x98\x80", 4, KA_TEXT_UTF8).ok());
    EXPECT_EQ(s.len, 2u);
    EXPECT_EQ(s.data[0], 0xD83D);
    EXPECT_EQ(s.data[1], 0xDE00);
    EXPECT_EQ(s.data[2], 0);
    KaStringW t;
    ASSERT_TRUE(t.assignNarrow("abc", 3, KA_TEXT_UTF8).ok());
    EXPECT_EQ(text(t), u"abc");
    EXPECT_EQ(t.data[3], 0);
}

// On malformed UTF-8 the call posts exactly one conversion error with SQLSTATE 01004, and the test
// expects the earlier text "kept" to survive the failed assignment.
TEST(KaStringW, AssignNarrowRejectsBrokenUtf8)
{
    ErrorScope scope;
    KaStringW s;
    ASSERT_TRUE(s.assign(W(u"kept")).ok());
    EXPECT_TRUE(s.assignNarrow("a\xFF", 2, KA_TEXT_UTF8).failed());
    ASSERT_EQ(scope.size(), 1u);
    EXPECT_EQ(scope.native(0), MSG_CONVERSION_FAILED);
    EXPECT_EQ(katest::sqlstate(scope.at(0)), "01004");
    EXPECT_EQ(text(s), u"kept");
}

using katest::Utf8Locale;

// Under a UTF-8 locale the locale form decodes like UTF-8 but turns the invalid byte into U+FFFD
// instead of failing.
TEST(KaStringW, AssignNarrowLocaleAndUtf16Forms)
{
    Utf8Locale locale;
    ASSERT_TRUE(locale.ok);
    KaStringW s;
    ASSERT_TRUE(s.assignNarrow("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", 10, KA_TEXT_LOCALE).ok());
    EXPECT_EQ(text(s), u"\u00e9t\u20ac\U0001F600");
    EXPECT_EQ(s.data[s.len], 0);
    ASSERT_TRUE(s.assignNarrow("a\xFF", 2, KA_TEXT_LOCALE).ok());
    EXPECT_EQ(text(s), u"a\ufffd");

    const uint16_t units[] = {'h', 'i'};
    // The UTF-16 form takes its length in units, so 2 here covers both 'h' and 'i', not two bytes.
    ASSERT_TRUE(s.assignNarrow(reinterpret_cast<const char*>(units), 2, KA_TEXT_UTF16).ok());
    EXPECT_EQ(text(s), u"hi");

    ASSERT_TRUE(s.assign(W(u"\u00e9\U0001F600")).ok());
    // Under this locale, narrowing yields UTF-8, including the four-byte form of the surrogate
    // pair.
    const char* narrow = s.toNarrow(KA_TEXT_LOCALE);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(KaStringW, ToNarrowUtf8)
{
    KaStringW s;
    ASSERT_TRUE(s.assign(W(u"\u00e9")).ok());
    const char* first = s.toNarrow(KA_TEXT_UTF8);
    ASSERT_NE(first, nullptr);
    // The first result is read three bytes wide to check that the terminating zero is written.
    EXPECT_EQ(std::string(first, 3), std::string("\xC3\xA9\0", 3));
    const char* second = s.toNarrow(KA_TEXT_UTF8);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "\xC3\xA9");
    // The second call's result is what the object keeps in its narrow member.
    EXPECT_EQ(s.narrow, second);

    KaStringW empty;
    // Even with no text, toNarrow returns a non-null empty string rather than nullptr.
    ASSERT_NE(empty.toNarrow(KA_TEXT_UTF8), nullptr);
    EXPECT_STREQ(empty.narrow, "");
}

TEST(KaStringW, ToNarrowFailsOnTextWithoutUtf8Form)
{
    ErrorScope scope;
    KaStringW s;
    // An unpaired high surrogate has no UTF-8 form, so toNarrow returns nullptr, leaves narrow
    // unset and posts one conversion error.
    const uint16_t lone[] = {'a', 0xD800, 'b'};
    ASSERT_TRUE(s.assign(lone, 3).ok());
    EXPECT_EQ(s.toNarrow(KA_TEXT_UTF8), nullptr);
    EXPECT_EQ(s.narrow, nullptr);
    ASSERT_EQ(scope.size(), 1u);
    EXPECT_EQ(scope.native(0), MSG_CONVERSION_FAILED);
}

TEST(KaStringW, HashIgnoresCase)
{
    KaSubStringW lower(W(u"abc"));
    KaSubStringW upper(W(u"ABC"));
    EXPECT_EQ(lower.hash(), upper.hash());
    // Case is folded to upper before hashing: 'A' + ('B' << 3) + ('C' << 6) = 65 + 528 + 4288 =
    // 4881.
    EXPECT_EQ(lower.hash(), 0x41u + (0x42u << 3) + (0x43u << 6));
    KaSubStringW longer(W(u"abcdefgh"));
    KaSubStringW prefix(W(u"ABCDEF"));
    // Equal hashes here show that units after the sixth do not change the value, so keys sharing a
    // six-unit prefix, in any case, collide.
    EXPECT_EQ(longer.hash(), prefix.hash());
    EXPECT_EQ(lower.compare(upper), 0);
    KaSubStringW b(W(u"abd"));
    // compare ignores case for 'abc' and 'ABC' and returns -1 when the first differing unit is
    // smaller, 'c' before 'd'.
    EXPECT_EQ(lower.compare(b), -1);
}

TEST(KaStringW, BorrowedBufferRefusesToGrow)
{
    ErrorScope scope;
    uint16_t buffer[4] = {'a', 'b', 0, 0xBEEF};
    KaStringW s;
    // attach takes the buffer, its capacity in units and the current length; 0xBEEF guards the
    // unit just past the capacity.
    s.attach(buffer, 3, 2);
    EXPECT_TRUE(s.appendChar('c').failed());  // needs len + 2 units
    EXPECT_EQ(scope.size(), 1u);
    EXPECT_EQ(scope.native(0), MSG_STRING_BUFFER_BORROWED);
    // A refused append leaves both the length and the buffer as they were.
    EXPECT_EQ(s.len, 2u);
    EXPECT_EQ(buffer[3], 0xBEEF);

    KaStringW none;
    // A borrowed null buffer with capacity zero also refuses to grow, posting a second error.
    none.attach(nullptr, 0, 0);
    EXPECT_TRUE(none.append(W(u"x"), 1).failed());
    EXPECT_EQ(scope.size(), 2u);
}

TEST(KaStringW, ShrinkingKeepsTheLengthInsideTheBuffer)
{
    // A length left beyond the buffer would let the next append write past it.
    for (bool wiping : {false, true}) {
        KaStringW plain;
        KaStringWEx secret;
        // Both the plain and the wiping form are driven through one KaStringW reference, so the
        // same expectations cover each.
        KaStringW& s = wiping ? static_cast<KaStringW&>(secret) : plain;
        ASSERT_TRUE(s.assign(W(u"abcdefgh")).ok());
        // Reserving below the current length shrinks the buffer to 4 units and cuts len to 4, so
        // the following append must grow the buffer again.
        ASSERT_TRUE(s.reserve(4).ok());
        EXPECT_EQ(s.capacity, 4u) << wiping;
        EXPECT_EQ(s.len, 4u) << wiping;
        ASSERT_TRUE(s.append(W(u"xy"), 2).ok());
        EXPECT_EQ(text(s), u"abcdxy") << wiping;
        EXPECT_EQ(s.data[s.len], 0) << wiping;
    }
}

TEST(KaStringW, AttachKeepsTheLengthInsideTheBuffer)
{
    uint16_t buffer[3] = {'a', 'b', 'c'};
    KaStringW s;
    // A length larger than the capacity is clamped to it: 10 requested, 3 kept.
    s.attach(buffer, 3, 10);
    EXPECT_EQ(s.len, 3u);
}

TEST(KaStringW, FreedBorrowedStringMayGrowAgain)
{
    ErrorScope scope;
    uint16_t buffer[4] = {'a', 'b', 0, 0};
    KaStringW s;
    s.attach(buffer, 4, 2);
    // freeBuffer drops the borrowed buffer without writing to it; later appends allocate an owned
    // buffer, post no error and leave the old buffer unchanged.
    s.freeBuffer();
    EXPECT_EQ(s.data, nullptr);
    ASSERT_TRUE(s.append(W(u"xyz"), 3).ok());
    EXPECT_EQ(text(s), u"xyz");
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(scope.size(), 0u);
}

TEST(KaStringW, UnescapeBracedKeepsALoneClosingUnit)
{
    struct Case {
        const char16_t* in;
        char16_t closing;
        const char16_t* out;
    } cases[] = {
        {u"{a}}b}", u'}', u"a}b"}, {u"{ab}}", u'}', u"ab}"},
        {u"{a)}", u')', u"a)"},  // not the final brace in its place
        {u"{a))b}", u')', u"a)b"}, {u"{\U0001F600}", u'}', u"\U0001F600"},
        {u"{}", u'}', u""},
    };
    // A doubled closing unit becomes one, a surrogate pair passes through whole, and empty braces
    // give an empty string that still has its terminator.
    for (const auto& c : cases) {
        KaStringW dest;
        ASSERT_TRUE(KaSubStringW(W(c.in)).unescapeBracedInto(dest, c.closing).ok());
        EXPECT_EQ(text(dest), c.out);
        EXPECT_EQ(dest.data[dest.len], 0);
    }

    // A borrowed destination with room is written in place.
    uint16_t room[8] = {};
    KaStringW borrowed;
    // Eight units hold 'a}' plus its zero, so no allocation is needed and data must still equal
    // room.
    borrowed.attach(room, 8, 0);
    ASSERT_TRUE(KaSubStringW(W(u"{a}}}")).unescapeBracedInto(borrowed, '}').ok());
    EXPECT_EQ(text(borrowed), u"a}");
    EXPECT_EQ(borrowed.data, room);
}

TEST(KaStringW, IndexInPassesOverMissingEntries)
{
    // Null entries are skipped; the exact search finds index 2, while the case-insensitive one
    // stops at the first match, index 1.
    const uint16_t* list[] = {nullptr, W(u"KEY"), W(u"key")};
    KaSubStringW key(W(u"key"));
    EXPECT_EQ(key.indexIn(list, 3), 2u);
    EXPECT_EQ(key.indexInNoCase(list, 3), 1u);
}

TEST(KaStringW, GrowsAndEdits)
{
    KaStringW s;
    ASSERT_TRUE(s.append(W(u"ab"), 2).ok());
    // The first append allocates exactly len + 1 units: 2 for 'ab' and 1 for the terminator.
    EXPECT_EQ(s.capacity, 3u);
    // Each narrow byte becomes one unit in this case, so the byte 0xE9 turns into U+00E9.
    ASSERT_TRUE(s.appendNarrow("c\xE9", 2).ok());
    EXPECT_EQ(text(s), u"abc\u00e9");
    // Appending a piece of itself survives the move of the buffer.
    ASSERT_TRUE(s.append(s.data, s.len).ok());
    EXPECT_EQ(text(s), u"abc\u00e9abc\u00e9");

    KaStringW n;
    ASSERT_TRUE(n.appendNumber(UINT64_MAX).ok());
    // UINT64_MAX has 20 digits; INT64_MIN then adds a minus sign and 19 digits, bringing len to
    // 40.
    EXPECT_EQ(n.len, 20u);
    EXPECT_EQ(text(n), u"18446744073709551615");
    ASSERT_TRUE(n.appendSignedNumber(INT64_MIN).ok());
    EXPECT_EQ(n.len, 40u);

    KaStringW r;
    ASSERT_TRUE(r.assign(W(u"aaa")).ok());
    // Inserted text is not searched again, so each of the three 'a' becomes 'aa' exactly once,
    // giving six.
    ASSERT_TRUE(r.replaceAll(W(u"a"), W(u"aa")).ok());
    EXPECT_EQ(text(r), u"aaaaaa");
    // A null replacement deletes each match: the three pairs 'aa' go and nothing remains.
    ASSERT_TRUE(r.replaceAll(W(u"aa"), nullptr).ok());
    EXPECT_EQ(r.len, 0u);
    ASSERT_TRUE(r.assign(W(u"hello world")).ok());
    // A replacement count of 0 takes the replacement up to its terminator, so all of 'goodbye'
    // replaces the five units of 'hello'.
    ASSERT_TRUE(r.replace(0, 5, W(u"goodbye"), 0).ok());
    EXPECT_EQ(text(r), u"goodbye world");
    EXPECT_EQ(r.data[r.len], 0);
    ASSERT_TRUE(r.replace(7, 6, nullptr, 0).ok());
    EXPECT_EQ(text(r), u"goodbye");
    ASSERT_TRUE(r.replace(4, 100, r.data, 2).ok());  // out-of-range count clamped
    EXPECT_EQ(text(r), u"goodgo");
    // The range is a view into the string itself; its units 1 and 2 ('oo') are replaced by a
    // two-unit surrogate pair.
    KaSubStringW range(r.data + 1, 2);
    ASSERT_TRUE(r.replaceRange(range, W(u"\U0001F600"), 2).ok());
    EXPECT_EQ(text(r), u"g\U0001F600dgo");
}

TEST(KaStringW, QuotingAndBraces)
{
    KaStringW s;
    ASSERT_TRUE(s.assign(W(u"it's")).ok());
    // The text is wrapped in the quote unit and the inner quote doubled, so 4 units become 7.
    ASSERT_TRUE(s.quote('\'').ok());
    EXPECT_EQ(text(s), u"'it''s'");
    EXPECT_EQ(s.len, 7u);
    // unquote removes the outer quotes and halves the doubled one.
    s.unquote();
    EXPECT_EQ(text(s), u"it's");

    KaSubStringW braced(W(u"{a}}b}"));
    EXPECT_EQ(braced.isBraced(), 1);
    KaStringW out;
    ASSERT_TRUE(braced.unescapeBracedInto(out, '}').ok());
    EXPECT_EQ(text(out), u"a}b");
    KaStringW stripped;
    // Unlike unescapeBracedInto above, only the outer braces are removed and the doubled one is
    // kept.
    ASSERT_TRUE(braced.stripBracesInto(stripped).ok());
    EXPECT_EQ(text(stripped), u"a}}b");
    // A ';' or a leading '{' makes needsBraces return 1; empty text needs none.
    EXPECT_EQ(KaSubStringW(W(u"a;b")).needsBraces(), 1);
    EXPECT_EQ(KaSubStringW(W(u"{x")).needsBraces(), 1);
    EXPECT_EQ(KaSubStringW(W(u"")).needsBraces(), 0);

    KaStringW q;
    ASSERT_TRUE(q.assign(W(u"x")).ok());
    ASSERT_TRUE(q.appendQuoted(s, '\'').ok());
    EXPECT_EQ(text(q), u"x'it''s'");
}

TEST(KaStringW, QuotingDoublesEveryQuotePastAZeroUnit)
{
    // The room for the quoted text counts the quotes of the whole length, not
    // only those before the first zero unit.
    const std::u16string cases[] = {
        std::u16string(u".\0'", 3),
        std::u16string(u"\0''", 3),
        std::u16string(u"'\0'\0''", 6),
        std::u16string(u"\0", 1),
    };
    for (const std::u16string& c : cases) {
        // The expected text is built independently: each quote unit is doubled, zero units count
        // as ordinary units, and the whole is wrapped in quotes.
        std::u16string doubled;
        for (char16_t u : c) {
            doubled += u;
            if (u == u'\'')
                doubled += u;
        }
        const std::u16string expect = u"'" + doubled + u"'";
        KaStringW s;
        // The explicit length keeps the zero units that a terminator-based length would cut off.
        ASSERT_TRUE(s.assign(W(c.data()), c.size()).ok());
        ASSERT_TRUE(s.quote('\'').ok());
        EXPECT_EQ(text(s), expect);

        KaStringW source;
        ASSERT_TRUE(source.assign(W(c.data()), c.size()).ok());
        KaStringW q;
        ASSERT_TRUE(q.assign(W(u"x")).ok());
        ASSERT_TRUE(q.appendQuoted(source, '\'').ok());
        EXPECT_EQ(text(q), u"x" + expect);
        // Quoting a string into itself reads the text before it grows.
        ASSERT_TRUE(source.appendQuoted(source, '\'').ok());
        EXPECT_EQ(text(source), c + expect);
    }
}

TEST(KaStringW, SearchesStepWholeCharacters)
{
    // The unit 0xDE00 inside the pair is not a character of its own.
    KaSubStringW s(W(u"a\U0001F600b\u00de;"));
    // Unit positions are 'a' 0, the pair 1 and 2, 'b' 3, U+00DE 4, ';' 5; a search that finds
    // nothing returns len, 6.
    EXPECT_EQ(s.findChar(0xDE00, 0), s.len);
    EXPECT_EQ(s.findChar(';', 0), 5u);
    EXPECT_EQ(s.findChar(';', 6), s.len);
    EXPECT_EQ(s.find(W(u"b\u00de"), 0), 3u);
    // A needle that would run past the end is not found.
    EXPECT_EQ(s.find(W(u"b\u00de;x"), 0), s.len);
    EXPECT_EQ(s.countChar('a'), 1u);
    const uint16_t* list[] = {W(u"x"), W(u"A\U0001F600B\u00fe;")};
    // With no exact match, indexIn returns the list count, 2; the no-case search matches because
    // U+00FE and U+00DE fold together, as 'a' and 'A' do.
    EXPECT_EQ(s.indexIn(list, 2), 2u);
    EXPECT_EQ(s.indexInNoCase(list, 2), 1u);
    KaSubStringW t(W(u"ab  \t"));
    // Trailing blanks and the tab are removed, leaving 'ab'.
    t.trimRight();
    EXPECT_EQ(t.len, 2u);
}

TEST(KaStringW, LineOperations)
{
    KaStringW s;
    ASSERT_TRUE(s.assign(W(u"aaaa bbbb cccc")).ok());
    // At width 10 the break falls at the last blank that keeps the line within the limit, so 'aaaa
    // bbbb' (9 units) stays together.
    ASSERT_TRUE(s.wrap(10, 0, 0, 0).ok());
    EXPECT_EQ(text(s), u"aaaa bbbb\ncccc");
    ASSERT_TRUE(s.assign(W(u"'a b c d e f' g")).ok());
    // Text inside the quote unit is not broken even though it exceeds width 5; the break comes
    // after the closing quote.
    ASSERT_TRUE(s.wrap(5, '\'', 0, 0).ok());
    EXPECT_EQ(text(s), u"'a b c d e f'\ng");

    ASSERT_TRUE(s.assign(W(u"a\n\nb\n")).ok());
    // The run of newlines becomes one blank and the trailing newline is dropped.
    ASSERT_TRUE(s.joinLines(0, 0, 0).ok());
    EXPECT_EQ(text(s), u"a b");
    ASSERT_TRUE(s.assign(W(u"x\t\ty")).ok());
    // A run of tabs collapses into a single blank.
    ASSERT_TRUE(s.tabsToBlanks(0, 0, 0).ok());
    EXPECT_EQ(text(s), u"x y");
    ASSERT_TRUE(s.assign(W(u"x\r\ny")).ok());
    ASSERT_TRUE(s.crlfToBlanks(0, 0, 0).ok());
    EXPECT_EQ(text(s), u"x y");
    // Newlines are appended until the text ends with two of them.
    ASSERT_TRUE(s.ensureTrailingNewlines(2).ok());
    EXPECT_EQ(text(s), u"x y\n\n");

    // The array owns its buffer and each KaStringW it holds, so the lines are released with it.
    KaArray lines(0, KaArray::ownsElements | KaArray::ownsBuffer);
    KaSubStringW view(W(u"one\n\ntwo\nthree"));
    // The empty line between 'one' and 'two' is not kept, so three lines remain.
    ASSERT_TRUE(view.splitLines(lines).ok());
    ASSERT_EQ(lines.count, 3u);
    EXPECT_EQ(text(*static_cast<KaStringW*>(lines.at(2))), u"three");
}

TEST(KaStringW, CodePageInput)
{
    KaStringW s;
    ASSERT_TRUE(s.assignFromCodePageNumber("\xC8\x85\x93\x93\x96", 5, 2028).ok());  // IBM037
    EXPECT_EQ(text(s), u"Hello");
    // Six bytes give two characters, one a surrogate pair, and a terminator is still written after
    // them.
    ASSERT_TRUE(s.assignFromCodePageNumber("\0A\xD8\x3D\xDE\x00", 6, 1013).ok());
    EXPECT_EQ(text(s), u"A\U0001F600");
    EXPECT_EQ(s.data[s.len], 0);
    // Empty input succeeds with length zero.
    ASSERT_TRUE(s.assignFromCodePageNumber("", 0, 106).ok());
    EXPECT_EQ(s.len, 0u);
}

TEST(KaStringW, MissingConverterDataPostsConverterNotAvailable)
{
    // The message catalogue is opened so the posted error carries text that can be searched for
    // the code page number.
    ASSERT_EQ(katest::openCatalogue(), 0);
    {
        ErrorScope scope;
        KaStringW s;
        // A character set no ICU carries (the table's mysql_armscii8).
        EXPECT_TRUE(s.assignFromCodePageNumber("abc", 3, 2000010001).failed());
        ASSERT_EQ(scope.size(), 1u);
        EXPECT_EQ(scope.native(0), MSG_CONVERTER_NOT_AVAILABLE);
        EXPECT_NE(scope.text(0).find("2000010001"), std::string::npos) << scope.text(0);
    }
    katest::closeCatalogue();
}

#ifdef KA_HAVE_ASAN
// Freed blocks stay in ASan's quarantine with their contents, so a test may
// look at them once more to see whether they were wiped.
constexpr size_t kAsanFreeHeader = 8;
bool wipedAfterFree(const void* block, size_t bytes)
{
    // The block is readable only for this check and is poisoned again afterwards, so later stray
    // access still traps.
    __asan_unpoison_memory_region(block, bytes);
    bool zero = true;
    // ASan keeps its free-stack id in the first bytes of a freed block.
    for (size_t i = kAsanFreeHeader; i < bytes; ++i)
        zero = zero && static_cast<const unsigned char*>(block)[i] == 0;
    __asan_poison_memory_region(block, bytes);
    return zero;
}
#endif

TEST(KaStringWEx, WipesEveryBlockItGivesUp)
{
#ifndef KA_HAVE_ASAN
    GTEST_SKIP() << "needs AddressSanitizer's quarantine";
#else
    // The object is created with new so that delete runs the destructor whose frees the test
    // inspects.
    auto* s = new KaStringWEx();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->assign(W(u"secret!")).ok());
    const void* first = s->data;
    // capacity counts 16-bit units, so the block is capacity * 2 bytes.
    size_t firstBytes = s->capacity * 2;
    ASSERT_TRUE(s->append(W(u"more secret"), 11).ok());
    // Growing moves the text to a new block; the old block is expected to be zeroed before it is
    // freed.
    EXPECT_NE(s->data, first);
    EXPECT_TRUE(wipedAfterFree(first, firstBytes));

    const char* narrow = s->toNarrow(KA_TEXT_UTF8);
    ASSERT_NE(narrow, nullptr);
    // The size checked assumes three UTF-8 bytes per unit plus a terminator.
    size_t narrowBytes = 3 * s->len + 1;
    // A second toNarrow gives up the first narrow block, which must be found wiped.
    ASSERT_NE(s->toNarrow(KA_TEXT_UTF8), nullptr);
    EXPECT_TRUE(wipedAfterFree(narrow, narrowBytes));

    const void* grown = s->data;
    size_t grownBytes = s->capacity * 2;
    s->freeBuffer();
    EXPECT_TRUE(wipedAfterFree(grown, grownBytes));

    ASSERT_TRUE(s->assign(W(u"pwd=xyzzy123")).ok());
    ASSERT_TRUE(s->quote('\'').ok());
    const void* last = s->data;
    size_t lastBytes = s->capacity * 2;
    const char* lastNarrow = s->toNarrow(KA_TEXT_UTF8);
    size_t lastNarrowBytes = 3 * s->len + 1;
    // Deleting the object must wipe both its text block and its narrow copy.
    delete s;
    EXPECT_TRUE(wipedAfterFree(last, lastBytes));
    EXPECT_TRUE(wipedAfterFree(lastNarrow, lastNarrowBytes));
#endif
}

TEST(KaReplaceStringW, EmitOpensTheGapOnce)
{
    KaStringW target;
    ASSERT_TRUE(target.assign(W(u"abcdefgh")).ok());
    {
        // The rewriter reads the target's text and writes its output into the same buffer; skip
        // advances the read position without copying, leaving a gap.
        KaReplaceStringW r(target);
        r.skip(4);  // a 4-unit gap
        // Ten units do not fit the 4-unit gap, so the buffer grows once to at least 8 + 10 + 512 +
        // 1 = 531 units and the unread text moves from 4 to 526.
        ASSERT_TRUE(r.emit(W(u"0123456789"), 10).ok());
        EXPECT_GE(target.capacity, 8u + 10 + 512 + 1);
        EXPECT_EQ(r.readPos, 4u + 522);
        // The rewriter is itself a view of the text not yet read.
        EXPECT_EQ(text(r), u"efgh");
        // 'ef' is copied to the output and the read position advances past it.
        r.copyThrough(2);
        // Units from the unread input are re-pointed when the gap moves them.
        ASSERT_TRUE(r.emit(r.data, 2).ok());
    }
    // Leaving scope copies the remaining unread 'gh' after the emitted one and shrinks the buffer
    // to len + 1.
    EXPECT_EQ(text(target), u"0123456789efghgh");
    EXPECT_EQ(target.capacity, target.len + 1);
}

TEST(KaReplaceStringW, EmitQuoted)
{
    ErrorScope scope;
    KaStringW target;
    ASSERT_TRUE(target.assign(W(u"?x")).ok());
    {
        KaReplaceStringW r(target);
        r.skip(1);
        // The skipped '?' is replaced by the quoted text, with the surrogate pair passed through
        // whole.
        ASSERT_TRUE(r.emitQuoted(W(u"it's \U0001F600"), 7, '\'').ok());
        const uint16_t cut[] = {'a', 0xD83D};
        // Text ending in a lone high surrogate fails with one conversion error and writes nothing,
        // so only 'x' follows the first quoted text.
        EXPECT_TRUE(r.emitQuoted(cut, 2, '\'').failed());
    }
    EXPECT_EQ(text(target), u"'it''s \U0001F600'x");
    ASSERT_EQ(scope.size(), 1u);
    EXPECT_EQ(scope.native(0), MSG_CONVERSION_FAILED);
    EXPECT_EQ(katest::sqlstate(scope.at(0)), "01004");
}

TEST(KaReplaceStringW, QuotesItsOwnUnreadText)
{
    KaStringW target;
    ASSERT_TRUE(target.assign(W(u"it's \U0001F600")).ok());
    {
        KaReplaceStringW r(target);
        // The source is the rewriter's own unread text, quoted before copyThrough moves past it,
        // so the original follows its quoted form.
        ASSERT_TRUE(r.emitQuoted(r.data, r.len, '\'').ok());
        r.copyThrough(r.len);
    }
    EXPECT_EQ(text(target), u"'it''s \U0001F600'it's \U0001F600");
}

TEST(UpperKeyCache, Utf16Keys)
{
    KaSubStringW key(W(u"select"));
    UpperKeyCacheW cache{&key, {}, key.len, false};
    // A length mismatch returns 0 before any upper-casing, so the cache stays unfilled.
    EXPECT_EQ(upperKeyEqualW(&cache, W(u"SELECTS"), 7), 0);
    EXPECT_FALSE(cache.filled);
    // The first comparison with a matching length fills the cache for later calls.
    EXPECT_EQ(upperKeyEqualW(&cache, W(u"SELECT"), 6), 1);
    EXPECT_TRUE(cache.filled);
    // The hash is the first unit upper-cased: 'S' for 'select', 'A' for the long key below and 0
    // for an empty key.
    EXPECT_EQ(upperKeyHashW(&cache), 'S');
    EXPECT_EQ(upperKeyCompareW(&cache, W(u"SELECT"), 6), 0);
    // 'SELECT' sorts before 'SET' because 'L' is smaller than 'T' at position 2.
    EXPECT_EQ(upperKeyCompareW(&cache, W(u"SET"), 3), -1);

    KaSubStringW longKey(W(u"a_very_long_keyword_indeed_x"));
    UpperKeyCacheW big{&longKey, {}, longKey.len, false};
    EXPECT_EQ(upperKeyHashW(&big), 'A');
    // The 28-unit key is never copied into the cache, yet equality and comparison below still
    // ignore case.
    EXPECT_FALSE(big.filled);
    EXPECT_EQ(upperKeyEqualW(&big, W(u"A_VERY_LONG_KEYWORD_INDEED_X"), longKey.len), 1);
    EXPECT_EQ(upperKeyCompareW(&big, W(u"A_VERY_LONG_KEYWORD_INDEED_X"), longKey.len), 0);
    EXPECT_FALSE(big.filled);

    KaSubStringW empty(W(u""));
    UpperKeyCacheW none{&empty, {}, 0, false};
    EXPECT_EQ(upperKeyHashW(&none), 0);
}

TEST(UpperKeyCache, NarrowKeys)
{
    KaSubString key("from", 4);
    UpperKeyCache cache{&key, {}, 4, false};
    EXPECT_EQ(upperKeyEqual(&cache, "FROMX", 5), 0);
    EXPECT_EQ(upperKeyEqual(&cache, "FROM", 4), 1);
    EXPECT_TRUE(cache.filled);
    // Once filled, a cache still reports a same-length key that differs as unequal.
    EXPECT_EQ(upperKeyEqual(&cache, "FRAM", 4), 0);
}

}  // namespace

TEST(KaStringW, DupUtf8GivesAFreshUtf8Copy)
{
    struct Case {
        std::u16string in;
        bool null;
        std::string out;
    } cases[] = {
        {u"", true, ""},
        {u"", false, ""},
        {u"plain", false, "plain"},
        {u"Chlo\u00e9 \u20ac", false, "Chlo\xc3\xa9 \xe2\x82\xac"},
        {u"\U0001F600", false, "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        // A null pointer gives a non-null empty copy, like an empty string; each result is a
        // RamWipedText owning its own UTF-8 text.
        RamWipedText copy = strDupUtf8W(c.null ? nullptr : reinterpret_cast<const uint16_t*>(c.in.c_str()));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy.get()), c.out);
    }
}
