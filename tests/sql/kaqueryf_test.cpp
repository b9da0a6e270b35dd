// Query files: the header forms, line decoding, the statement and database,
// sections found, set, deleted and written in order, parameters and the
// description line, and saving: written, read back and rewritten in place
// byte for byte, a shorter file leaves no old tail, and a failed save leaves
// what was there.
#include "sql/kaqueryf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ram.h"
#include "kamessages.h"
#include "platform/kafilebyline.h"
#include "security/bufxform.h"
#include "support/errorscope.h"
#include "support/platformtest.h"
#include "support/sourceroot.h"

namespace {

// Each test gets a fresh thread scope, an error scope and its own temporary directory; the helpers
// write input files there, read output back byte for byte, and turn KaString results into
// std::string for comparison.
class KaQueryFileTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite, and a nonzero result from openCatalogue fails that
    // setup.
    static void SetUpTestSuite() { ASSERT_EQ(katest::openCatalogue(), 0); }

    // Binary mode keeps every line feed as written; the temporary stream is flushed and closed at
    // the end of the full expression, before the path is returned, and an existing file of the
    // same name is truncated, so HeaderForms can reuse one name per case.
    std::string file(const std::string& name, const std::string& text)
    {
        std::string p = dir.path() + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Reads the whole file in binary mode, so a test can compare exact bytes, line feeds included.
    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A null data pointer becomes an empty string; otherwise exactly len bytes are copied, so the
    // text needs no terminator.
    static std::string str(const KaString& s) { return std::string(s.data ? s.data : "", s.len); }
    // EXPECT rather than ASSERT, so a failed lookup is recorded but the test goes on with whatever
    // s holds.
    std::string section(KaQueryFile& q, const char* name)
    {
        KaString s;
        EXPECT_TRUE(q.getSection(name, &s).ok());
        return str(s);
    }
    std::string query(KaQueryFile& q)
    {
        KaString s;
        EXPECT_TRUE(q.getQueryText(&s).ok());
        return str(s);
    }
    // Counts only the entries directly inside the temporary directory, not recursively; tests
    // compare the count before and after a save to show no scratch file was left behind.
    size_t entries() const
    {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            n += e.is_regular_file() || e.is_directory() ? 1 : 0;
        return n;
    }

    katest::ThreadScope thread;
    // Tests read its size before a call and then the newest entry's native code and text, to check
    // that exactly the expected error was reported.
    katest::ErrorScope errors;
    katest::TempDir dir{"kaqueryf"};
};

TEST_F(KaQueryFileTest, HeaderForms)
{
    struct Case {
        const char* header;
        int ok;
        uint64_t major, minor, third;
        const char* name;
    };
    // A lower-case prefix with no version reads as 1.0.0, "FOR" matches in any case, blanks after
    // the name are dropped, and "7.0.1b" gives a third part of 1; a wrong prefix, a missing "for",
    // a blank name, an unclosed parenthesis, text after the parenthesis and an empty line are all
    // refused.
    const Case cases[] = {
        {"k&a for Sales", 1, 1, 0, 0, "Sales"},
        {"K+A 7.0 for Orders", 1, 7, 0, 0, "Orders"},
        {"K+A 2.1.3 FOR Monthly totals  ", 1, 2, 1, 3, "Monthly totals"},
        {"K&A 7.0.1b for X", 1, 7, 0, 1, "X"},
        {"Q+A 7.0 for Orders", 0, 0, 0, 0, nullptr},
        {"K+A 7.0 Orders", 0, 0, 0, 0, nullptr},
        {"K+A for   ", 0, 0, 0, 0, nullptr},
        {"K+A for X (2", 0, 0, 0, 0, nullptr},
        {"K+A for X (2) trailing", 0, 0, 0, 0, nullptr},
        {"", 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Each case writes its header above the same one-line statement, so only the header
        // decides whether open succeeds.
        std::string p = file("h.qry", std::string(c.header) + "\nSELECT 1;\n");
        KaQueryFile q;
        // Taken before open so that a refused header can be shown to add exactly one error.
        size_t before = errors.size();
        ASSERT_EQ(q.open(p.c_str()).ok(), c.ok != 0) << c.header;
        // A refused header leaves the object closed with no path, and the one error's text names
        // the file.
        if (!c.ok) {
            ASSERT_EQ(errors.size(), before + 1) << c.header;
            EXPECT_EQ(errors.native(before), MSG_QUERY_FILE_HEADER_INVALID);
            EXPECT_NE(errors.text(before).find(p), std::string::npos);
            EXPECT_EQ(q.isOpen, 0);
            EXPECT_EQ(q.path, nullptr);
            continue;
        }
        EXPECT_EQ(q.version[0], c.major) << c.header;
        EXPECT_EQ(q.version[1], c.minor) << c.header;
        EXPECT_EQ(q.version[2], c.third) << c.header;
        EXPECT_STREQ(q.name.get(), c.name);
        // The trailing semicolon is not part of the statement text.
        EXPECT_EQ(query(q), "SELECT 1");
    }
}

// A stand-in line encoding: type 2 shifts every letter by one.
int shiftDecoder(int32_t type, char* text, size_t* length) noexcept
{
    if (type != 2)
        return 1;
    // Decodes in place and leaves the length alone; only B through Z move down one letter, so
    // "TFMFDU" becomes "SELECT" while A and every other byte stay as they are.
    for (size_t i = 0; i < *length; ++i)
        if (text[i] > 'A' && text[i] <= 'Z')
            --text[i];
    return 0;
}

TEST_F(KaQueryFileTest, LinesAfterAnEncodedHeaderAreDecoded)
{
    // The "(2)" after the name gives the encoding of the lines below the header, which itself
    // stays plain.
    std::string p = file("enc.qry", "K+A 7.0 for Orders (2)\nTFMFDU B GSPN U;\n");
    {
        KaQueryFile q;
        EXPECT_TRUE(q.open(p.c_str()).failed());  // nothing installed to decode with
        EXPECT_EQ(errors.native(errors.size() - 1), MSG_QUERY_FILE_UNREADABLE);
    }
    // The decoder is process-wide, so it is installed only around open and cleared right after;
    // query(q) still gives plain text because the statement was decoded while the file was read.
    kaFileByLineSetDecoder(shiftDecoder);
    KaQueryFile q;
    EXPECT_TRUE(q.open(p.c_str()).ok());
    kaFileByLineSetDecoder(nullptr);
    EXPECT_EQ(q.version[0], 7u);
    EXPECT_STREQ(q.name.get(), "Orders");
    EXPECT_EQ(query(q), "SELECT A FROM T");
}

// The security layer's decoder, as the driver installs it at load time.
class InstalledLineDecoder {
public:
    // Installs the decoder for the object's lifetime and clears it in the destructor, even when an
    // ASSERT returns early from the test body.
    InstalledLineDecoder() { kaFileByLineSetDecoder(cryptDecodeLine); }
    ~InstalledLineDecoder() { kaFileByLineSetDecoder(nullptr); }
};

std::string fixture(const char* name)
{
    // Resolves a checked-in file under the source tree, not the temporary directory.
    return katest::sourceRoot() + "/tests/sql/fixtures/" + name;
}

// The fixture was encoded outside the driver (every byte but the line feed
// complemented, line encoding 2), so this reads it as a foreign writer left it.
TEST_F(KaQueryFileTest, FileEncodedWithLineEncodingTwoReadsBack)
{
    InstalledLineDecoder decoder;
    std::string p = fixture("encoded.qry");
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    EXPECT_STREQ(q.name.get(), "Orders");
    EXPECT_EQ(q.version[0], 7u);
    EXPECT_EQ(query(q), "SELECT id, name   FROM orders  WHERE region = 'Nord'");
    EXPECT_EQ(section(q, "Custom"), "line one\n\n");
}

// Line encoding 3 mixes bytes in pairs under the default key; each line's
// text is mixed on its own, its line feed left plain.
TEST_F(KaQueryFileTest, FileEncodedWithTheBlockMixReadsBack)
{
    InstalledLineDecoder decoder;
    // The lines include empty ones and one of odd length, so pairwise mixing is exercised on zero
    // bytes and on a leftover single byte.
    const std::vector<std::string> lines = {"", "SELECT a, b", "  FROM t WHERE c = 'x y z'",
                                            "", "[Notes]",     "odd length line"};
    std::string text = "K&A 7.0 for Mixed (3)\n";
    for (const std::string& l : lines) {
        std::string enc = l;
        // Each line is encoded alone with the default key (null), and the header line stays plain.
        cryptEncode(reinterpret_cast<uint8_t*>(enc.data()), enc.size(), KA_XFORM_TEA_MIX, nullptr);
        // The reader splits on line feeds before decoding, so an encoded line feed would turn one
        // line into two.
        ASSERT_EQ(enc.find('\n'), std::string::npos) << "an encoded byte would split the line: " << l;
        text += enc + "\n";
    }
    std::string p = file("mixed.qry", text);
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    EXPECT_STREQ(q.name.get(), "Mixed");
    // The two statement lines are joined with one blank, which together with the second line's two
    // leading blanks gives three.
    EXPECT_EQ(query(q), "SELECT a, b   FROM t WHERE c = 'x y z'");
    EXPECT_EQ(section(q, "Notes"), "odd length line\n\n");
}

TEST_F(KaQueryFileTest, StatementDatabaseAndSections)
{
    std::string p =
        file("s.qry", "K+A 7.0 for Sales\n\nCTKAF 1\n\nuse sales_db;\n\nSELECT a\n  FROM t\nWHERE s = 'x\ny';\n"
                      "\n[PARAMETERS]\nPARAMETER.CLEAR ()\nPARAMETER.ITEM ('a''b', 'c', 'd', 'e', 5)\n\n"
                      "[Custom]\nline one\n\nline two\n");
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    // The "use sales_db;" line sets the database and is not part of the statement, nor is the
    // CTKAF line before it.
    EXPECT_STREQ(q.database.get(), "sales_db");
    // Line feeds inside quotes stay.
    EXPECT_EQ(query(q), "SELECT a   FROM t WHERE s = 'x\ny'");
    // A section's text ends with one more line feed than follows its last line in the file.
    EXPECT_EQ(section(q, "Custom"), "line one\n\nline two\n\n");
    int has = 0;
    EXPECT_TRUE(q.hasSection("custom", &has).ok());
    EXPECT_EQ(has, 0);  // names compare byte for byte
    EXPECT_TRUE(q.hasSectionByIndex(KA_QF_PARAMETERS, &has).ok());
    EXPECT_EQ(has, 1);
    uint64_t first = 0;
    EXPECT_TRUE(q.firstSectionOffset(&first).ok());
    // The offset counts bytes from the start of the file up to the first section header.
    EXPECT_EQ(slurp(p).substr(first, 12), "[PARAMETERS]");

    // The array owns its elements and its buffer, so the KafParam objects that getParameters
    // appends are freed with it.
    KaArray params(4, KaArray::ownsElements | KaArray::ownsBuffer);
    ASSERT_TRUE(q.getParameters(&params).ok());
    ASSERT_EQ(params.count, 1u);
    auto* par = static_cast<KafParam*>(params.at(0));
    // The doubled quote in the file reads back as one; format doubles it again and ends the line
    // with a line feed.
    EXPECT_EQ(str(par->text[0]), "a'b");
    EXPECT_EQ(str(par->text[1]), "c");
    EXPECT_EQ(str(par->text[3]), "e");
    EXPECT_EQ(par->number, 5u);
    KaString line;
    ASSERT_TRUE(par->format(&line).ok());
    EXPECT_EQ(str(line), "PARAMETER.ITEM ('a''b', 'c', 'd', 'e', 5)\n");

    RamPtr<char> block;
    uint64_t length = 0;
    ASSERT_TRUE(q.getSectionBytes("Custom", &block, &length).ok());
    EXPECT_EQ(std::string(block.get(), length), "line one\n\nline two\n\n");
    // A block held before is let go, and an absent section leaves none.
    ASSERT_TRUE(q.getSectionBytes("Absent", &block, &length).ok());
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    // Index 9 lies outside the section indices, so the call fails and reports the index error.
    EXPECT_TRUE(q.getSectionByIndex(9, &line).failed());
    EXPECT_EQ(errors.native(errors.size() - 1), MSG_QUERY_SECTION_INDEX_INVALID);
}

TEST_F(KaQueryFileTest, FileWithoutSectionsOrStatement)
{
    std::string p = file("n.qry", "k&a for Sales\n\n\n");
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    EXPECT_EQ(query(q), "");
    EXPECT_EQ(section(q, "PAGE_LAYOUT"), "");
    // Set to 1 first, so the test shows hasSection clears it when the section is absent.
    int has = 1;
    EXPECT_TRUE(q.hasSection("PAGE_LAYOUT", &has).ok());
    EXPECT_EQ(has, 0);
    // Set to 9 first, so the test shows that with no section the offset is written as 0 and not
    // left unchanged.
    uint64_t first = 9;
    EXPECT_TRUE(q.firstSectionOffset(&first).ok());
    EXPECT_EQ(first, 0u);
}

TEST_F(KaQueryFileTest, VersionTwoKeepsTheLinesAfterTheStatementAsDefinition)
{
    std::string p = file("v2.qry", "K+A 2.0 for Old\nSELECT 1\nFROM t;\n\nSET.QUERY.DESCRIPTION ('Old one')\nmore\n"
                                   "[USER COMMANDS]\ncmd\n");
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    // A version 2 file needs no blank line before the statement, and its two lines join with one
    // blank.
    EXPECT_EQ(query(q), "SELECT 1 FROM t");
    // The lines between the statement and the first section header become the DEFINITION section.
    EXPECT_EQ(section(q, "DEFINITION"), "SET.QUERY.DESCRIPTION ('Old one')\nmore\n\n");
    EXPECT_EQ(section(q, "USER COMMANDS"), "cmd\n\n");
    KaString d;
    ASSERT_EQ(q.getDescription(&d), 0);
    EXPECT_EQ(str(d), "Old one");
}

TEST_F(KaQueryFileTest, WritingOrdersSectionsAndRewritesByteForByte)
{
    std::string p = file("w.qry", "K+A 7.0 for Orders\n\nSELECT 1;\n\n[ZED]\nz\n\n[PARAMETERS]\np\n\n[Other]\no\n");
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    ASSERT_TRUE(q.setSection("NEW", "n\n", 2).ok());
    ASSERT_TRUE(q.setSectionByIndex(KA_QF_DEFINITION, "d", 1).ok());
    ASSERT_TRUE(q.setSection("ZED", "zz", 2).ok());  // set and found: keeps its place
    ASSERT_TRUE(q.deleteSection("Other").ok());
    ASSERT_TRUE(q.setDatabase("db").ok());
    std::string statement = "SELECT customer_name, customer_address, customer_phone, 'a quoted text with blanks "
                            "that must stay on one line', order_total FROM orders WHERE x = 1";
    ASSERT_TRUE(q.setQueryText(statement.data(), statement.size()).ok());
    std::string out = dir.path() + "/out.qry";
    ASSERT_TRUE(q.writeTo(out.c_str()).ok());
    const std::string written = slurp(out);
    // PARAMETERS and DEFINITION come first, then ZED where the old file had it, then NEW at the
    // end, with Other gone; the database becomes a "use db;" line, and the long statement breaks
    // only at blanks outside the quoted text.
    EXPECT_EQ(written, "K+A 7.0 for Orders\n\nuse db;\n"
                       "SELECT customer_name, customer_address, customer_phone,\n"
                       "'a quoted text with blanks that must stay on one line', order_total FROM orders\n"
                       "WHERE x = 1;\n\n"
                       "[PARAMETERS]\np\n\n[DEFINITION]\nd\n\n[ZED]\nzz\n\n[NEW]\nn\n\n");

    KaQueryFile back;
    ASSERT_TRUE(back.open(out.c_str()).ok());
    // Each line break took the place of one blank, so joining the lines with one blank gives back
    // the exact statement.
    EXPECT_EQ(query(back), statement);
    EXPECT_STREQ(back.database.get(), "db");
    // With no new path, save rewrites the opened file, and the object ends up open on what it
    // wrote.
    ASSERT_TRUE(back.save().ok());
    EXPECT_EQ(slurp(out), written);
    EXPECT_EQ(back.isOpen, 1);  // open again on the new file
    EXPECT_EQ(query(back), statement);
    EXPECT_EQ(errors.size(), 0u);
}

TEST_F(KaQueryFileTest, SavingInPlaceLeavesNoOldTailAndTouchesNoOtherFile)
{
    // The 400-byte section makes the old file longer than what the save writes, so any old tail
    // would show.
    std::string body(400, 'x');
    std::string p = file("long.qry", "K+A 7.0 for Long\nSELECT 1;\n[Custom]\n" + body + "\n");
    // A neighbour named like a predictable scratch name is not clobbered.
    std::string neighbour = file("long.qr$", "keep me");
    size_t before = entries();
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    ASSERT_TRUE(q.setSection("Custom", "short\n", 6).ok());
    ASSERT_TRUE(q.save().ok()) << (errors.size() ? errors.text(errors.size() - 1) : "");
    // Blank lines are added after the header and after each part, and no byte of the old body
    // follows the new end.
    EXPECT_EQ(slurp(p), "K+A 7.0 for Long\n\nSELECT 1;\n\n[Custom]\nshort\n\n");
    EXPECT_EQ(slurp(neighbour), "keep me");
    EXPECT_EQ(entries(), before);
}

TEST_F(KaQueryFileTest, FailedSaveKeepsWhatWasThere)
{
    std::string p = file("a.qry", "K+A 7.0 for A\nSELECT 1;\n");
    // A directory that is not empty stands at the target path, so the save cannot put a file
    // there.
    std::string blocked = dir.path() + "/blocked";
    std::filesystem::create_directory(blocked);
    std::filesystem::create_directory(blocked + "/inside");
    size_t before = entries();
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    // Points the next save at the directory instead of the opened file.
    ASSERT_TRUE(q.setNewPath(blocked.c_str()).ok());
    size_t errs = errors.size();
    EXPECT_TRUE(q.save().failed());
    ASSERT_GT(errors.size(), errs);
    EXPECT_EQ(errors.native(errors.size() - 1), MSG_QUERY_FILE_NOT_SAVED);
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
    EXPECT_EQ(entries(), before);       // no scratch file left behind
    EXPECT_NE(q.pendingPath, nullptr);  // the pending path is kept for a retry
    // The opened file keeps its old bytes after the failed save.
    EXPECT_EQ(slurp(p), "K+A 7.0 for A\nSELECT 1;\n");
}

TEST_F(KaQueryFileTest, RefusesUnwritableNamesAndOverlongPaths)
{
    KaQueryFile q;
    std::string out = dir.path() + "/x.qry";
    // setName accepts each of these but writeTo refuses them: an empty name, a name with a
    // parenthesis that a header would read as its encoding, and a name with a line feed that would
    // end the header line.
    for (const char* name : {"", "a (b)", "two\nlines"}) {
        ASSERT_TRUE(q.setName(name).ok());
        EXPECT_TRUE(q.writeTo(out.c_str()).failed()) << name;
        EXPECT_EQ(errors.native(errors.size() - 1), MSG_QUERY_NAME_UNWRITABLE);
    }
    // None of the refused writes created the output file.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The last part of the path alone is 1100 characters; open refuses it with the path error, and
    // setNewPath refuses it as well.
    std::string longPath = dir.path() + "/" + std::string(1100, 'p');
    EXPECT_TRUE(q.open(longPath.c_str()).failed());
    EXPECT_EQ(errors.native(errors.size() - 1), MSG_QUERY_FILE_PATH_TOO_LONG);
    EXPECT_TRUE(q.setNewPath(longPath.c_str()).failed());
}

TEST_F(KaQueryFileTest, DescriptionLine)
{
    std::string p = file("d.qry", "K+A 7.0 for D\nSELECT 1;\n[DEFINITION]\nother line\n");
    KaQueryFile q;
    ASSERT_TRUE(q.open(p.c_str()).ok());
    KaString d;
    // 1 means no SET.QUERY.DESCRIPTION line was found in DEFINITION.
    EXPECT_EQ(q.getDescription(&d), 1);
    KaString text;
    ASSERT_TRUE(text.assign("Monthly sales").ok());
    ASSERT_TRUE(q.setDescription(text).ok());
    // The description line goes in front of the section's other lines.
    EXPECT_EQ(section(q, "DEFINITION"), "SET.QUERY.DESCRIPTION ('Monthly sales')\nother line\n\n");
    // Any length, where a fixed buffer once held 255 bytes.
    std::string longText(600, 'L');
    ASSERT_TRUE(text.assign(longText.c_str()).ok());
    ASSERT_TRUE(q.setDescription(text).ok());
    ASSERT_EQ(q.getDescription(&d), 0);
    EXPECT_EQ(str(d), longText);
    // Setting a second time replaces the description line rather than adding another.
    EXPECT_EQ(section(q, "DEFINITION"), "SET.QUERY.DESCRIPTION ('" + longText + "')\nother line\n\n");

    KaArray params(4, KaArray::ownsElements | KaArray::ownsBuffer);
    // After append the array owns the parameter and frees it; ownsElements is set.
    auto* one = new KafParam();
    ASSERT_TRUE(one->text[0].assign("it's").ok());
    ASSERT_TRUE(one->text[1].assign("b").ok());
    ASSERT_TRUE(one->text[2].assign("").ok());
    ASSERT_TRUE(one->text[3].assign("d").ok());
    one->number = 42;
    ASSERT_TRUE(params.append(one).ok());
    ASSERT_TRUE(q.setParameters(params).ok());
    // CLEAR comes first, the apostrophe is doubled and the empty text is written as two quotes.
    EXPECT_EQ(section(q, "PARAMETERS"), "PARAMETER.CLEAR ()\nPARAMETER.ITEM ('it''s', 'b', '', 'd', 42)\n\n");
    KaArray back(4, KaArray::ownsElements | KaArray::ownsBuffer);
    ASSERT_TRUE(q.getParameters(&back).ok());
    ASSERT_EQ(back.count, 1u);
    EXPECT_EQ(str(static_cast<KafParam*>(back.at(0))->text[0]), "it's");
    EXPECT_EQ(static_cast<KafParam*>(back.at(0))->number, 42u);
    // The last field must be a number, so "x" makes getParameters fail with the parameter error.
    const std::string badLine = "PARAMETER.CLEAR ()\nPARAMETER.ITEM ('a', 'b', 'c', 'd', x)\n";
    ASSERT_TRUE(q.setSection("PARAMETERS", badLine.data(), badLine.size()).ok());
    KaArray bad(4, KaArray::ownsElements | KaArray::ownsBuffer);
    EXPECT_TRUE(q.getParameters(&bad).failed());
    EXPECT_EQ(errors.native(errors.size() - 1), MSG_QUERY_PARAMETER_INVALID);
}

}  // namespace
