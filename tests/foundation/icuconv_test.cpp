// ICU conversion routines, checked against glibc's iconv on one table of
// inputs and against ICU's one-shot conversion for the pivot passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <unicode/ucnv.h>

#include "foundation/codepage.h"
#include "foundation/icuconv.h"
#include "support/guarded.h"

namespace {

// Opens the named ICU converter for the life of the object and closes it in the destructor. A
// failed open is recorded as a test failure naming the converter, and the test goes on. The
// conversion operator lets a Converter be passed straight to the routines under test and to ucnv
// calls that take a UConverter*.
struct Converter {
    UConverter* c = nullptr;
    explicit Converter(const char* name)
    {
        UErrorCode status = U_ZERO_ERROR;
        c = ucnv_open(name, &status);
        EXPECT_TRUE(U_SUCCESS(status)) << name;
    }
    ~Converter() { ucnv_close(c); }
    operator UConverter*() const { return c; }
};

// glibc iconv over the bytes; *failed when iconv reports an error. The
// output is what iconv wrote before stopping.
std::string iconvRun(const char* from, const char* to, const std::string& input, bool* failed)
{
    // mkstemp replaces the XXXXXX in place, so afterwards path names the file it created, and the
    // command below reads that file by name.
    char path[] = "/tmp/ka_iconv_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // Standard error is thrown away so that only converted bytes come back through the pipe.
    // iconv's diagnostics are lost, and the exit status is the only sign of failure.
    std::string cmd = std::string("iconv -f ") + from + " -t " + to + " " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    // Reads until end of file, so out holds everything iconv wrote before it exited or stopped at
    // bad input.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose returns the command's exit status. Any nonzero value, including a failure to run
    // iconv at all, counts as an iconv error.
    int status = pclose(p);
    // The file is removed only after pclose, because iconv reads it by path until it exits.
    unlink(path);
    *failed = status != 0;
    return out;
}

// One input, checked against three routines and against iconv. ICU and glibc names are kept apart
// because one character set can go by different names in each, as in the last row, US-ASCII
// against ASCII.
struct TableCase {
    const char* label;
    const char* from;  // ICU converter name
    const char* to;
    const char* iconvFrom;  // glibc names
    const char* iconvTo;
    std::string input;
    int32_t result;  // of the pivot conversion
};

const std::vector<TableCase>& table()
{
    // Built once, on the first call, as a function-local static. Inputs with zero bytes use the
    // pointer-and-length string constructor so the NULs count. Literals such as "a\0\x3D\xD8"
    // "b\0" are split because a hex escape runs on over hex digits: written together, the b (or
    // the A after \xFE) would become part of the escape.
    static const std::vector<TableCase> cases = {
        {"ascii", "ISO-8859-1", "UTF-8", "ISO-8859-1", "UTF-8", "Hello, ODBC 3.8!", kConvDone},
        {"latin1", "ISO-8859-1", "UTF-8", "ISO-8859-1", "UTF-8", "caf\xE9 cr\xE8me", kConvDone},
        // ICU ends the cut character with U+FFFD where iconv stops.
        {"utf8 cut short", "UTF-8", "UTF-16LE", "UTF-8", "UTF-16LE", "ab\xE2\x82", kConvDone},
        {"surrogate pair to UTF-16BE", "UTF-8", "UTF-16BE", "UTF-8", "UTF-16BE", "x\xF0\x9F\x98\x80y", kConvDone},
        {"surrogate pair from UTF-16LE", "UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8",
         std::string("x\0\x3D\xD8\x00\xDEy\0", 8), kConvDone},
        {"unpaired surrogate", "UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8",
         std::string("a\0\x3D\xD8"
                     "b\0",
                     6),
         kConvDone},
        {"character the target lacks", "UTF-8", "ISO-8859-1", "UTF-8", "ISO-8859-1", "x\xE2\x82\xACy", kConvDone},
        {"EBCDIC from UTF-8", "UTF-8", "IBM037", "UTF-8", "IBM037", "Hello, World 123", kConvDone},
        {"EBCDIC to UTF-8", "IBM037", "UTF-8", "IBM037", "UTF-8", "\xC8\x85\x93\x93\x96\x6B\x40\xF1\xF2", kConvDone},
        {"UTF-16BE with BOM", "UTF-16BE", "UTF-8", "UTF-16BE", "UTF-8", std::string("\xFE\xFF\0A\0B", 6), kConvDone},
        {"UTF-16BE without BOM", "UTF-16BE", "UTF-8", "UTF-16BE", "UTF-8", std::string("\0A\0B\0C", 6), kConvDone},
        {"UTF-16LE with BOM", "UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8",
         std::string("\xFF\xFE"
                     "A\0B\0",
                     6),
         kConvDone},
        {"UTF-16LE without BOM", "UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8", std::string("A\0B\0C\0", 6), kConvDone},
        {"UTF-16 with big-endian BOM", "UTF-16", "UTF-8", "UTF-16", "UTF-8", std::string("\xFE\xFF\0A\0B", 6),
         kConvDone},
        {"UTF-16 with little-endian BOM", "UTF-16", "UTF-8", "UTF-16", "UTF-8",
         std::string("\xFF\xFE"
                     "A\0B\0",
                     6),
         kConvDone},
        {"UTF-32LE", "UTF-32LE", "UTF-8", "UTF-32LE", "UTF-8", std::string("A\0\0\0\xE9\0\0\0", 8), kConvDone},
        {"ASCII to UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8", "UTF-16LE", "plain", kConvDone},
        {"ASCII to UTF-16BE", "US-ASCII", "UTF-16BE", "ASCII", "UTF-16BE", "plain", kConvDone},
    };
    return cases;
}

using Routine = int32_t (*)(char*, size_t, const char*, size_t, size_t*, size_t*, UConverter*, UConverter*);

// The three wrappers give one Routine signature, source converter before target, so the table test
// can loop over them.
int32_t viaUnicode(char* d, size_t dl, const char* s, size_t sl, size_t* w, size_t* c, UConverter* from, UConverter* to)
{
    return convertCodePageViaUnicode(d, dl, s, sl, w, c, from, to);
}

int32_t toCodePage(char* d, size_t dl, const char* s, size_t sl, size_t* w, size_t* c, UConverter* from, UConverter* to)
{
    // The converters go into this call in the order to, from; the other two wrappers pass them as
    // from, to.
    return convertToCodePageCounted(d, dl, s, sl, w, c, to, from);
}

int32_t pivot(char* d, size_t dl, const char* s, size_t sl, size_t* w, size_t* c, UConverter* from, UConverter* to)
{
    return convertCodePages(d, dl, s, sl, w, c, from, to);
}

TEST(IcuConvTable, AgreesWithIconv)
{
    // routines and names are matched by index, and the loop bound 3 below is their length.
    const Routine routines[] = {viaUnicode, toCodePage, pivot};
    const char* names[] = {"convertCodePageViaUnicode", "convertToCodePageCounted", "convertCodePages"};
    for (const TableCase& tc : table()) {
        bool iconvFailed = false;
        // iconv runs once per row, and its output is the expectation for all three routines.
        std::string expect = iconvRun(tc.iconvFrom, tc.iconvTo, tc.input, &iconvFailed);
        for (int r = 0; r < 3; ++r) {
            // Fresh converters for each routine, so that state left in a converter by one routine
            // cannot change the next routine's output.
            Converter from(tc.from);
            Converter to(tc.to);
            // The 256-byte buffer is far larger than any row's output, so every row has room for
            // its terminator. The guards are checked at the end of each pass.
            katest::Guarded<char> buf(256);
            // 999 is a sentinel: a routine that never sets written or consumed gives a wrong
            // length here instead of happening to match 0.
            size_t written = 999;
            size_t consumed = 999;
            int32_t result =
                routines[r](buf.data(), buf.size(), tc.input.data(), tc.input.size(), &written, &consumed, from, to);
            // Only the first written bytes are compared, so the terminator checked below is not
            // part of got.
            std::string got(buf.data(), written);
            SCOPED_TRACE(std::string(tc.label) + " / " + names[r]);
            EXPECT_EQ(result, tc.result);
            if (iconvFailed) {
                // iconv stops at what it cannot convert; ICU substitutes or
                // stops there too, so iconv's output is where both agree.
                EXPECT_EQ(got.substr(0, expect.size()), expect);
                // ICU may not report kConvDone with exactly iconv's partial output. Example, "utf8
                // cut short": iconv writes a and b as UTF-16LE and stops at the two-byte fragment.
                // ICU writes the same four bytes plus U+FFFD, so the prefix matches and got
                // differs from expect.
                EXPECT_TRUE(result != kConvDone || got != expect);
            } else {
                EXPECT_EQ(got, expect);
                // On full success the whole input must be consumed, with no bytes held back.
                EXPECT_EQ(consumed, tc.input.size());
                // The routines end their output with a zero byte just past the last one counted in
                // written.
                EXPECT_EQ(buf.data()[written], 0);
            }
            EXPECT_TRUE(buf.guardsIntact());
        }
    }
}

// Latin-1 ASCII maps byte for byte into UTF-8, so each source byte gives one output byte. Four of
// the ten fit, both counters stop at 4, and nothing is left for a terminator, so only the four
// digits appear in the buffer.
TEST(IcuConvFastPath, AsciiIntoSmallerBufferTruncatesWithoutTerminator)
{
    Converter latin1("ISO-8859-1");
    Converter utf8("UTF-8");
    katest::Guarded<char> buf(4);
    size_t written = 0;
    size_t consumed = 0;
    EXPECT_EQ(convertCodePageViaUnicode(buf.data(), buf.size(), "0123456789", 10, &written, &consumed, latin1, utf8),
              kConvTruncated);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(buf.str(4), "0123");
    EXPECT_TRUE(buf.guardsIntact());
}

TEST(IcuConvFastPath, NullOrEmptyArgumentsFail)
{
    Converter utf8("UTF-8");
    char buf[8];
    size_t written = 7;
    // The first two calls pass null for both counters, so the routine must accept that and still
    // report the failure.
    EXPECT_EQ(convertCodePageViaUnicode(nullptr, 8, "a", 1, nullptr, nullptr, utf8, utf8), kConvFailed);
    EXPECT_EQ(convertCodePageViaUnicode(buf, 0, "a", 1, nullptr, nullptr, utf8, utf8), kConvFailed);
    EXPECT_EQ(convertToCodePageCounted(buf, 8, nullptr, 1, &written, nullptr, utf8, utf8), kConvFailed);
    // written started at 7, so the failed call must set it to zero.
    EXPECT_EQ(written, 0u);
}

TEST(IcuConvFastPath, AsciiTransparency)
{
    struct Case {
        const char* name;
        int transparent;
    } cases[] = {{"UTF-8", 1},  {"ISO-8859-1", 1},  {"windows-1252", 1}, {"US-ASCII", 1},
                 {"IBM037", 0}, {"UTF-16BE", 0},    {"UTF-16LE", 0},     {"UTF-16", 0},
                 {"UTF-32", 0}, {"ISO-2022-JP", 0}, {"UTF-7", 0},        {"ibm-1047", 0}};
    for (const Case& c : cases) {
        Converter conv(c.name);
        // Asked twice: the second answer comes from the memo.
        EXPECT_EQ(isAsciiTransparent(conv), c.transparent) << c.name;
        EXPECT_EQ(isAsciiTransparent(conv), c.transparent) << c.name;
    }
}

// Reference result from ICU's one-shot ucnv_convert, which takes the target name before the source
// name. Four bytes per input byte plus 16 is more than any conversion in these tests needs. resize
// then cuts the string to the count ucnv_convert returns.
std::string icuOneShot(const char* to, const char* from, const std::string& in)
{
    std::string out(in.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), in.data(),
                             static_cast<int32_t>(in.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(n);
    return out;
}

TEST(IcuConvPivot, LongSourceTakesSeveralPassesWithTheSameResult)
{
    // A surrogate pair straddles the end of the first pivot load.
    std::string text(kPivotUnits - 1, 'a');
    text += "\xF0\x9F\x98\x80";
    // 1500 repeats of a two-byte and a three-byte UTF-8 sequence add 7500 bytes, enough for
    // several more passes.
    for (int i = 0; i < 1500; ++i)
        text += "\xC3\xA9\xE2\x82\xAC";
    Converter from("UTF-8");
    Converter to("UTF-16LE");
    // A UTF-8 byte never becomes more than two bytes of UTF-16LE, so this buffer always has room
    // and the result must be kConvDone.
    std::vector<char> buf(text.size() * 2 + 16);
    size_t written = 0;
    size_t consumed = 0;
    EXPECT_EQ(convertCodePages(buf.data(), buf.size(), text.data(), text.size(), &written, &consumed, from, to),
              kConvDone);
    EXPECT_EQ(std::string(buf.data(), written), icuOneShot("UTF-16LE", "UTF-8", text));
    EXPECT_EQ(consumed, text.size());

    Converter latin("ISO-8859-1");
    // 5000 Latin-1 bytes become 10000 bytes of UTF-8. The buffer, sized above at twice the first
    // text plus 16, holds more than 15000, so this also fits.
    std::string latinText(5000, '\xE9');
    EXPECT_EQ(convertCodePagesCounted(buf.data(), buf.size(), latinText.data(), latinText.size(), &written, &consumed,
                                      latin, from),
              kConvDone);
    EXPECT_EQ(std::string(buf.data(), written), icuOneShot("UTF-8", "ISO-8859-1", latinText));
}

TEST(IcuConvChars, TruncatesAtWholeCharactersAndMeasuresTheRest)
{
    Converter latin("ISO-8859-1");
    Converter utf8("UTF-8");
    // Six Latin-1 bytes give six two-byte UTF-8 characters.
    const std::string text(6, '\xE9');  // 12 bytes of UTF-8
    katest::Guarded<char> buf(5);
    size_t length = 0;
    // Five bytes hold two whole characters (4 bytes) and a NUL. A third would need 6 bytes before
    // its terminator, so the cut falls between characters.
    EXPECT_EQ(convertCodePageChars(buf.data(), buf.size(), text.data(), text.size(), &length, latin, utf8),
              kConvTruncated);
    // length reports the size of the whole converted text, 12, not the 4 bytes written.
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(buf.str(5), std::string("\xC3\xA9\xC3\xA9\0", 5));
    EXPECT_TRUE(buf.guardsIntact());

    // Enough room: the whole text and one NUL.
    char big[32];
    EXPECT_EQ(convertCodePageChars(big, sizeof big, text.data(), text.size(), &length, latin, utf8), kConvDone);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(big[12], 0);

    // Measuring only.
    EXPECT_EQ(convertCodePageChars(nullptr, 0, text.data(), text.size(), &length, latin, utf8), kConvTruncated);
    EXPECT_EQ(length, 12u);
}

TEST(IcuConvChars, SupplementaryCharacterSurvivesAndWideTerminatorFits)
{
    Converter utf8("UTF-8");
    Converter utf16("UTF-16LE");
    const std::string text = "\xF0\x9F\x98\x80z";
    katest::Guarded<char> buf(16);
    size_t length = 0;
    // The surrogate pair takes 4 bytes and z 2 more, 6 in all. A two-byte terminator follows,
    // which is why 8 bytes are compared.
    EXPECT_EQ(convertCodePagesChars(buf.data(), buf.size(), text.data(), text.size(), &length, utf8, utf16), kConvDone);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(buf.str(8), std::string("\x3D\xD8\x00\xDEz\0\0\0", 8));

    // Five bytes: the pair does not fit before the two-byte terminator.
    katest::Guarded<char> five(5);
    // This uses convertCodePageChars, not convertCodePagesChars as above. The pair plus terminator
    // needs 6 bytes against 5, so the buffer holds only the terminator.
    EXPECT_EQ(convertCodePageChars(five.data(), five.size(), text.data(), text.size(), &length, utf8, utf16),
              kConvTruncated);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(five.str(2), std::string("\0\0", 2));
    EXPECT_TRUE(five.guardsIntact());

    // Back from UTF-16 to UTF-8 character by character.
    const std::string wide("\x3D\xD8\x00\xDE", 4);
    katest::Guarded<char> back(16);
    // The output is UTF-8, so this routine takes the target converter first: utf8, then utf16.
    EXPECT_EQ(convertToCodePageChars(back.data(), back.size(), wide.data(), wide.size(), &length, utf8, utf16),
              kConvDone);
    EXPECT_EQ(back.str(5), std::string("\xF0\x9F\x98\x80\0", 5));
    // buf is checked again after the later calls into other buffers.
    EXPECT_TRUE(buf.guardsIntact());
    EXPECT_TRUE(back.guardsIntact());
}

// Copies the units up to, but not including, the terminating zero.
std::vector<uint16_t> units(const char16_t* s)
{
    std::vector<uint16_t> v;
    while (*s)
        v.push_back(static_cast<uint16_t>(*s++));
    return v;
}

// Takes the vector by value, so the caller's copy is left as it was. Each unit has its two bytes
// exchanged: 0x00E9 becomes 0xE900.
std::vector<uint16_t> swapped(std::vector<uint16_t> v)
{
    for (uint16_t& u : v)
        u = static_cast<uint16_t>((u << 8) | (u >> 8));
    return v;
}

TEST(IcuConvUnicode, FromUnicodeLeavesTheSwappedSourceAlone)
{
    Converter utf8("UTF-8");
    const std::vector<uint16_t> source = swapped(units(u"h\u00e9 \U0001F600"));
    std::vector<uint16_t> copy = source;
    char buf[32];
    size_t length = 0;
    // The last argument 1 marks the source as byte-swapped. The check that copy still equals
    // source shows the caller's units come back unchanged.
    EXPECT_EQ(fromUnicode(buf, sizeof buf, copy.data(), copy.size(), &length, utf8, 1), kConvDone);
    // length leaves out the terminator: 8 bytes of UTF-8, then the NUL, make the 9 compared.
    EXPECT_EQ(std::string(buf, length + 1), std::string("h\xC3\xA9 \xF0\x9F\x98\x80\0", 9));
    EXPECT_EQ(copy, source);

    size_t written = 0;
    size_t consumed = 0;
    EXPECT_EQ(fromUnicodeCounted(buf, sizeof buf, copy.data(), copy.size(), &written, &consumed, utf8, 1), kConvDone);
    EXPECT_EQ(std::string(buf, written), "h\xC3\xA9 \xF0\x9F\x98\x80");
    // consumed counts UTF-16 units: h, é, space and the two halves of the pair give 5.
    EXPECT_EQ(consumed, copy.size());
    EXPECT_EQ(copy, source);
}

TEST(IcuConvUnicode, LongSwappedSourceConvertsInPieces)
{
    std::u16string text;
    // 1500 × (one unit + a two-unit pair) is 4500 units. The buffer of three bytes per unit plus 8
    // is 13508 bytes, and the output needs 9000.
    for (int i = 0; i < 1500; ++i)
        text += u"\u00e9\U0001F600";
    std::vector<uint16_t> source = swapped(units(text.c_str()));
    Converter utf8("UTF-8");
    std::vector<char> buf(text.size() * 3 + 8);
    size_t written = 0;
    size_t consumed = 0;
    EXPECT_EQ(fromUnicodeCounted(buf.data(), buf.size(), source.data(), source.size(), &written, &consumed, utf8, 1),
              kConvDone);
    std::string expect;
    for (int i = 0; i < 1500; ++i)
        expect += "\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(std::string(buf.data(), written), expect);
}

TEST(IcuConvUnicode, FromUnicodeStaysInsideATinyDestination)
{
    Converter utf8("UTF-8");  // three bytes per character at most
    const std::vector<uint16_t> source = units(u"abc");
    katest::Guarded<char> buf(1);
    size_t length = 0;
    // A one-byte buffer holds only the terminator, so nothing of a fits. The result is truncated
    // while length still reports all 3 bytes.
    EXPECT_EQ(fromUnicode(buf.data(), buf.size(), source.data(), source.size(), &length, utf8, 0), kConvTruncated);
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(buf.guardsIntact());

    // Text that fills the buffer but for its terminator is not truncated.
    char exact[4];
    EXPECT_EQ(fromUnicode(exact, 4, source.data(), source.size(), &length, utf8, 0), kConvDone);
    EXPECT_EQ(std::string(exact, 4), std::string("abc\0", 4));
    // With 3 bytes the text fits but its terminator does not, and that alone counts as truncated.
    EXPECT_EQ(fromUnicode(exact, 3, source.data(), source.size(), &length, utf8, 0), kConvTruncated);
}

// A buffer too small for the text ends with the last character that fits
// whole, then the terminator: never with the first bytes of the next one.
TEST(IcuConvUnicode, FromUnicodeCutsBeforeACharacterThatDoesNotFit)
{
    struct Case {
        const char* converter;
        std::u16string text;
        size_t room;
        std::string kept;
    } cases[] = {
        {"UTF-8", u"a\u00e9", 3, "a"},
        {"UTF-8", u"a\u20ac", 3, "a"},
        {"UTF-8", u"a\u20ac", 4, "a"},
        {"UTF-8", u"a\u20acb", 5, "a\xE2\x82\xAC"},
        {"UTF-8", u"\U0001F600", 4, ""},
        {"UTF-8", u"x\U0001F600", 5, "x"},
        {"Shift_JIS", u"a\u65e5\u672c", 4, "a\x93\xFA"},
        {"Shift_JIS", u"a\u65e5\u672c", 5, "a\x93\xFA"},
        {"UTF-16BE", u"ab", 4, std::string("\0a", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.converter) + " room " + std::to_string(c.room));
        Converter cnv(c.converter);
        // Each case runs on plain units and again on byte-swapped units with the swap flag set.
        // Both must give the same bytes.
        for (int swap : {0, 1}) {
            std::vector<uint16_t> source(c.text.begin(), c.text.end());
            if (swap != 0)
                for (uint16_t& u : source)
                    u = static_cast<uint16_t>((u << 8) | (u >> 8));
            katest::Guarded<char> buf(c.room);
            // Filling with z before the call means the zero check below proves the routine wrote
            // zeros over every byte after the kept text.
            std::memset(buf.data(), 'z', c.room);
            size_t length = 0;
            EXPECT_EQ(fromUnicode(buf.data(), buf.size(), source.data(), source.size(), &length, cnv, swap),
                      kConvTruncated);
            EXPECT_EQ(std::string(buf.data(), c.kept.size()), c.kept);
            // Nothing of the cut character stands before the terminator.
            for (size_t i = c.kept.size(); i < c.room; ++i)
                EXPECT_EQ(buf.data()[i], 0) << i;
            EXPECT_TRUE(buf.guardsIntact());
            // The full length is still the whole text's.
            char whole[64];
            size_t full = 0;
            EXPECT_EQ(fromUnicode(whole, sizeof whole, source.data(), source.size(), &full, cnv, swap), kConvDone);
            // A cut output still reports the same length as a conversion with enough room.
            EXPECT_EQ(length, full);
        }
    }
}

TEST(IcuConvUnicode, ToUnicode)
{
    Converter latin("ISO-8859-1");
    katest::Guarded<uint16_t> one(1);
    size_t length = 0;
    // A one-unit buffer holds only the terminator, and length still counts all 3 characters.
    EXPECT_EQ(toUnicode(one.data(), one.size(), "abc", 3, &length, latin, 0), kConvTruncated);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(one.data()[0], 0);
    EXPECT_TRUE(one.guardsIntact());

    uint16_t exact[4];
    // Four units hold the three characters and the terminator exactly.
    EXPECT_EQ(toUnicode(exact, 4, "ab\xE9", 3, &length, latin, 0), kConvDone);
    EXPECT_EQ(exact[2], 0xE9);
    EXPECT_EQ(exact[3], 0);
    // With the swap flag the output units come out byte-swapped: 0x00E9 is stored as 0xE900.
    EXPECT_EQ(toUnicode(exact, 4, "ab\xE9", 3, &length, latin, 1), kConvDone);
    EXPECT_EQ(exact[2], 0xE900);

    katest::Guarded<uint16_t> counted(4);
    size_t written = 0;
    size_t consumed = 0;
    // Six units into four: the counted routine fills all four and reports truncation. written is 4
    // and nothing is written past the buffer.
    EXPECT_EQ(toUnicodeCounted(counted.data(), counted.size(), "abcdef", 6, &written, &consumed, latin, 0),
              kConvTruncated);
    EXPECT_EQ(written, 4u);
    EXPECT_TRUE(counted.guardsIntact());
    EXPECT_EQ(toUnicodeCounted(counted.data(), counted.size(), "ab", 2, &written, &consumed, latin, 1), kConvDone);
    // 'a' (0x0061) is stored swapped as 0x6100. The zero at index 2 shows a terminator after the
    // two units.
    EXPECT_EQ(counted.data()[0], 0x6100);
    EXPECT_EQ(counted.data()[2], 0);
}

TEST(IcuConvUtf, Utf16AndUtf8)
{
    std::vector<uint16_t> source = units(u"x\u00e9\U0001F600");
    source.push_back(0);
    std::vector<uint16_t> swappedSource = swapped(source);
    const std::vector<uint16_t> keep = swappedSource;
    char buf[16];
    size_t length = 0;
    // kSourceTerminated makes the routine find the end at the zero unit. The output is 1 + 2 + 4 =
    // 7 bytes, and length + 1 takes in the NUL.
    EXPECT_EQ(utf16ToUtf8(buf, sizeof buf, source.data(), kSourceTerminated, &length, 0), kConvDone);
    EXPECT_EQ(std::string(buf, length + 1), std::string("x\xC3\xA9\xF0\x9F\x98\x80\0", 8));
    EXPECT_EQ(utf16ToUtf8(buf, sizeof buf, swappedSource.data(), 4, &length, 1), kConvDone);
    EXPECT_EQ(std::string(buf, length), "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(swappedSource, keep);
    // The 7 bytes of text fit in 7, but the terminator does not, so the result is truncated and
    // length reports all 7.
    EXPECT_EQ(utf16ToUtf8(buf, 7, source.data(), 4, &length, 0), kConvTruncated);
    EXPECT_EQ(length, 7u);

    const uint16_t lone[] = {'a', 0xD800, 'b'};
    // A high surrogate not followed by a low one makes the call fail instead of being replaced.
    EXPECT_EQ(utf16ToUtf8(buf, sizeof buf, lone, 3, &length, 0), kConvFailed);
    EXPECT_EQ(utf16ToUtf8(nullptr, 4, lone, 3, &length, 0), kConvFailed);

    uint16_t wide[8];
    // x, é and the two halves of the pair give 4 units. The fourth is the low surrogate, and index
    // 4 holds the terminator.
    EXPECT_EQ(utf8ToUtf16(wide, 8, "x\xC3\xA9\xF0\x9F\x98\x80", kSourceTerminated, &length, 0), kConvDone);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(wide[3], 0xDE00);
    EXPECT_EQ(wide[4], 0);
    EXPECT_EQ(utf8ToUtf16(wide, 8, "x\xC3\xA9", 3, &length, 1), kConvDone);
    EXPECT_EQ(wide[1], 0xE900);
    // 0xFF can never appear in UTF-8, so the call fails.
    EXPECT_EQ(utf8ToUtf16(wide, 8, "a\xFF", 2, &length, 0), kConvFailed);

    katest::Guarded<uint16_t> bounded(3);
    // Three units leave room for a and b and a terminator in the last slot.
    EXPECT_EQ(utf8ToUtf16Bounded(bounded.data(), bounded.size(), "abc", 3, &length, 0), kConvTruncated);
    EXPECT_EQ(bounded.data()[2], 0);
    EXPECT_TRUE(bounded.guardsIntact());
    // A single unit x becomes one byte and a NUL, 2 of the 3 bytes.
    EXPECT_EQ(utf16ToUtf8Bounded(buf, 3, source.data(), 1, &length, 0), kConvDone);
    EXPECT_EQ(std::string(buf, 2), std::string("x\0", 2));
}

TEST(IcuConvResults, StatusMapping)
{
    EXPECT_EQ(icuErrorToResult(U_ZERO_ERROR), kConvDone);
    EXPECT_EQ(icuErrorToResult(U_FILE_ACCESS_ERROR), kConvNoData);
    EXPECT_EQ(icuErrorToResult(U_ILLEGAL_CHAR_FOUND), kConvReplaced);
    EXPECT_EQ(icuErrorToResult(U_INVALID_TABLE_FORMAT), kConvBadTable);
    EXPECT_EQ(icuErrorToResult(U_INVALID_TABLE_FILE), kConvBadTable);
    EXPECT_EQ(icuErrorToResult(U_BUFFER_OVERFLOW_ERROR), kConvTruncated);
    EXPECT_EQ(icuErrorToResult(U_STRING_NOT_TERMINATED_WARNING), kConvTruncated);
    EXPECT_EQ(icuErrorToResult(U_INVALID_CHAR_FOUND), kConvFailed);
    EXPECT_EQ(icuErrorToResult(U_ILLEGAL_ARGUMENT_ERROR), kConvFailed);

    UErrorCode status = U_ZERO_ERROR;
    // ICU reports a converter name it does not carry as U_FILE_ACCESS_ERROR. That error maps to
    // kConvNoData, as checked above.
    UConverter* missing = ucnv_open("windows-932-2000", &status);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(icuErrorToResult(status), kConvNoData);

    EXPECT_EQ(maxCharSizeOf(kCodePageUtf8), 3);
    EXPECT_EQ(maxCharSizeOf(kCodePageLatin1), 1);
    // Shift_JIS opens by the name this ICU knows it by; a character set no
    // ICU carries has no size.
    EXPECT_EQ(maxCharSizeOf(17), 2);
    EXPECT_EQ(maxCharSizeOf(2000010001), 0);
}

TEST(IcuConvHelpers, SwapAndLength)
{
    uint16_t u[5] = {0x0102, 0x0304, 0x0506, 0x0708, 0};
    // Passing the same array as source and target swaps it in place. Only the first 4 units are
    // touched, so the terminator stays and the length is still 4.
    swapBytes16(u, u, 4);
    EXPECT_EQ(u[0], 0x0201);
    EXPECT_EQ(u[3], 0x0807);
    EXPECT_EQ(wcslen16(u), 4u);
    EXPECT_EQ(wcslen16(nullptr), 0u);
}

}  // namespace

namespace {

TEST(IcuConvPivot, TruncationLeavesNothingBehindForTheNextText)
{
    Converter latin("ISO-8859-1");
    Converter utf8("UTF-8");
    char small[4];
    size_t written = 0;
    // The second byte of the cut character waits in the target converter.
    EXPECT_EQ(convertCodePages(small, 4, "a\xE9\xE9", 3, &written, nullptr, latin, utf8), kConvTruncated);
    char buf[16];
    // The same converters are reused. The output must be exactly the new text, with no byte of the
    // earlier cut character in front.
    EXPECT_EQ(convertCodePages(buf, sizeof buf, "z\xE9", 2, &written, nullptr, latin, utf8), kConvDone);
    EXPECT_EQ(std::string(buf, written), "z\xC3\xA9");
    // Through Unicode: one é (2 bytes) and the NUL fill 3 bytes, and the second é is cut off. The
    // next call checks for leftovers in the same way.
    EXPECT_EQ(convertCodePageViaUnicode(small, 3, "\xE9\xE9", 2, &written, nullptr, latin, utf8), kConvTruncated);
    EXPECT_EQ(convertCodePageViaUnicode(buf, sizeof buf, "\xE9", 1, &written, nullptr, latin, utf8), kConvDone);
    EXPECT_EQ(std::string(buf, written), "\xC3\xA9");
}

}  // namespace

namespace {

TEST(IcuConvEveryCodePage, TextRoundTripsThroughUtf16)
{
    // Letters and digits exist in every code page of the tables that has
    // single-byte characters.
    const std::u16string text = u"Hello 123";
    std::vector<uint16_t> source(text.begin(), text.end());
    int tried = 0;
    // number steps through 1 to 5000. From 5000 it jumps to 2000000000, then steps up to
    // 2000019999. Numbers with no name, or with a name ICU cannot open, are skipped.
    for (int64_t number = 1; number < 2000020000;
         number = number < 5000 ? number + 1 : (number < 2000000000 ? 2000000000 : number + 1)) {
        const char* name = ianaNameFromNumber(number);
        if (name == nullptr)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &status);
        if (U_FAILURE(status))
            continue;
        // The converter is closed by hand on each path that leaves the loop body after a
        // successful open.
        if (ucnv_getType(c) == UCNV_DBCS) {
            // Double-byte-only tables hold no Latin letters of their own.
            ucnv_close(c);
            continue;
        }
        ++tried;
        char bytes[64];
        size_t length = 0;
        EXPECT_EQ(fromUnicode(bytes, sizeof bytes, source.data(), source.size(), &length, c, 0), kConvDone) << name;
        uint16_t back[32];
        size_t units = 0;
        // The byte count from fromUnicode is used as the source length, so the round trip covers
        // exactly what was written.
        EXPECT_EQ(toUnicode(back, 32, bytes, length, &units, c, 0), kConvDone) << name;
        // A converter that writes a byte-order mark reads it back as one.
        size_t skip = units > 0 && back[0] == 0xFEFF ? 1 : 0;
        // back is read as char16_t, which has the same size as uint16_t. The text is compared from
        // the first unit after any byte-order mark.
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(back) + skip, units - skip), text) << name;
        ucnv_close(c);
    }
    // Requiring more than 100 converters keeps the test from passing when nearly every number is
    // skipped.
    EXPECT_GT(tried, 100);
}

}  // namespace
