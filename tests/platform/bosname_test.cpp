// Name conversion of the operating-system layer.
#include "platform/bosname.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/bos.h"
#include "bostest.h"

namespace {

using katest::BosTest;

// --- Name conversion -----------------------------------------------------------

TEST_F(BosTest, NameConversionsFailRatherThanCut)
{
    std::u16string longName(BOS_PATH_SIZE, u'n');
    char out[BOS_PATH_SIZE];
    EXPECT_TRUE(KaUtf16ToLocal1024(out, katest::W(longName.c_str())).failed());
    // Exactly the buffer's size leaves no room for the terminator.
    std::u16string exact(8, u'e');
    char small[8];
    EXPECT_TRUE(KaUtf16ToUtf8(small, sizeof small, katest::W(exact.c_str())).failed());
    EXPECT_EQ(2u, errors.size());
    errors.list.clear();
    EXPECT_EQ(7u, KaUtf16ToUtf8(small, sizeof small, katest::W(exact.substr(0, 7).c_str())).valueOr(0));
    EXPECT_EQ(3u, KaUtf16ToLocal(out, sizeof out, katest::W(u"\u00e9t\u00e9")).valueOr(0));
    EXPECT_EQ(std::string("\xe9t\xe9"), out);
    uint16_t wide[4];
    EXPECT_EQ(3u, KaLocalToUtf16(wide, 4, "\xe9t\xe9 and more").valueOr(0));
    EXPECT_EQ(u"\u00e9t\u00e9", katest::u16(wide));
    EXPECT_EQ(0u, errors.size());
}

// ISO-8859-1 is the first 256 code points byte for byte, the rest are not
// in it; a result that just fills the buffer has no room for its end.
TEST_F(BosTest, LocalNamesAreTheLatin1BytesOfTheirCodePoints)
{
    struct Case {
        std::u16string in;
        size_t size;
        int64_t want;  // -1: the conversion fails
        std::string text;
    };
    const Case cases[] = {
        {u"Driver", 16, 6, "Driver"},
        {u"", 16, 0, ""},
        {u"\u0001\u007f\u0080\u0085\u00a0\u00ff", 16, 6, "\x01\x7f\x80\x85\xa0\xff"},
        {u"1234567", 8, 7, "1234567"},
        {u"12345678", 8, -1, ""},
        {u"\u00e912345678", 8, -1, ""},
        // Not in ISO-8859-1: the substitute character (SUB, 0x1A).
        {u"a\u20acb", 16, 3, "a\032b"},
        {u"a\u0100", 16, 2, "a\032"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        errors.list.clear();
        char out[16] = "unchanged";
        const KaExpected<size_t> n = KaUtf16ToLocal(out, c.size, katest::W(c.in.c_str()));
        EXPECT_EQ(c.want < 0, n.failed());
        if (n.ok()) {
            EXPECT_EQ(static_cast<size_t>(c.want), *n);
        }
        EXPECT_EQ(c.text, out);
        EXPECT_EQ(c.want < 0 ? 1u : 0u, errors.size());
    }
}

}  // namespace
