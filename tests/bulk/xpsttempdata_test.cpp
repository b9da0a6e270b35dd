// The value store: values appended to three temporary files read back in
// order through a reading view, with NULL and empty values; refusals; and
// the copy to and from ordinary files.
#include "bulk/xpsttempdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/ram.h"
#include "support/errorscope.h"
#include "support/platformtest.h"

namespace {

class XPstTempDataTest : public ::testing::Test {
protected:
    katest::ThreadScope thread;
    katest::ErrorScope errors;

    // Reads the first `size` bytes of the file as 8-byte integers, so `size` counts bytes and
    // gives `size / 8` entries (an offsetsSize of 32 gives 4 numbers).
    static std::vector<int64_t> numbers(KaTmpFile* file, int64_t size)
    {
        std::vector<int64_t> out(size_t(size) / 8);
        EXPECT_TRUE(file->read(0, out.data(), uint64_t(size)).ok());
        return out;
    }
    // Reads n values; "<null>" for NULL.
    static std::vector<std::string> readAll(XPstTempData& view, size_t n)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) {
            RamPtr<uint8_t> bytes;
            int64_t length = 0;
            // readNext returns 1 for each value still to be read; a length of -1 marks a NULL
            // value, which is shown as "<null>".
            EXPECT_EQ(view.readNext(&bytes, &length), 1);
            out.push_back(length < 0 ? "<null>" : std::string(reinterpret_cast<char*>(bytes.get()), size_t(length)));
            // Neither a NULL value nor an empty one may come with a buffer.
            if (length <= 0) {
                EXPECT_EQ(bytes, nullptr);
            }
        }
        return out;
    }
};

TEST_F(XPstTempDataTest, ValuesReadBackInOrderWithTheirOffsetsAndLengths)
{
    XPstTempData store;
    // Null files with zero sizes open an empty store that owns its files and takes appends; the
    // views below open on its files.
    ASSERT_EQ(store.openFiles(nullptr, nullptr, nullptr, 0, 0, 0), 1);
    ASSERT_NE(store.append("abc", 3), 0);
    ASSERT_NE(store.append(nullptr, -1), 0);
    ASSERT_NE(store.append("de", 2), 0);
    ASSERT_NE(store.append("", 0), 0);
    // Only value bytes count: 3 + 2 + 0 = 5, and the NULL adds none.
    EXPECT_EQ(store.valuesSize, 5);
    // Each offset is where a value starts. NULL and the empty value keep the running offset: "abc"
    // at 0, NULL at 3, "de" at 3, "" at 5.
    EXPECT_EQ(numbers(store.offsetsFile, store.offsetsSize), (std::vector<int64_t>{0, 3, 3, 5}));
    // A length of -1 keeps NULL apart from the empty value's 0.
    EXPECT_EQ(numbers(store.lengthsFile, store.lengthsSize), (std::vector<int64_t>{3, -1, 2, 0}));
    RamPtr<uint8_t> bytes;
    int64_t length = 0;
    EXPECT_EQ(store.readNext(&bytes, &length), 0);  // the owner writes, views read

    XPstTempData view;
    // The view gets the owner's three files and their byte sizes, so it reads exactly what was
    // appended.
    ASSERT_EQ(view.openFiles(store.valuesFile, store.offsetsFile, store.lengthsFile, store.valuesSize,
                             store.offsetsSize, store.lengthsSize),
              1);
    EXPECT_EQ(readAll(view, 4), (std::vector<std::string>{"abc", "<null>", "de", ""}));
    EXPECT_EQ(view.readNext(&bytes, &length), 0);  // nothing past the last value
    EXPECT_EQ(view.append("x", 1), 0);
    // Opened again, a view starts at the first value.
    ASSERT_EQ(view.openFiles(store.valuesFile, store.offsetsFile, store.lengthsFile, store.valuesSize,
                             store.offsetsSize, store.lengthsSize),
              1);
    EXPECT_EQ(readAll(view, 1), (std::vector<std::string>{"abc"}));
}

TEST_F(XPstTempDataTest, RefusalsChangeNothing)
{
    XPstTempData store;
    EXPECT_EQ(store.append("a", 1), 0);  // no files yet
    ASSERT_EQ(store.openFiles(nullptr, nullptr, nullptr, 0, 0, 0), 1);
    // A null pointer with a positive length is refused.
    EXPECT_EQ(store.append(nullptr, 4), 0);
    // Lengths below -1 are refused; only -1 means NULL.
    EXPECT_EQ(store.append("a", -2), 0);
    // Both refusals wrote nothing, so the offsets file is still empty.
    EXPECT_EQ(store.offsetsSize, 0);
    EXPECT_EQ(store.saveToFiles("/tmp/a", "/tmp/b", "/tmp/c"), 0);  // an empty store is not saved
}

TEST_F(XPstTempDataTest, ManyValuesSpillThePageCacheAndReadBack)
{
    XPstTempData store;
    ASSERT_EQ(store.openFiles(nullptr, nullptr, nullptr, 0, 0, 0), 1);
    // Each of the 20000 values is a multiple of 7919 written in decimal. The values have different
    // lengths, so every offset must be right for them to read back.
    constexpr size_t kCount = 20000;
    for (size_t i = 0; i < kCount; ++i) {
        std::string v = std::to_string(i * 7919);
        ASSERT_NE(store.append(v.data(), int64_t(v.size())), 0);
    }
    XPstTempData view;
    ASSERT_EQ(view.openFiles(store.valuesFile, store.offsetsFile, store.lengthsFile, store.valuesSize,
                             store.offsetsSize, store.lengthsSize),
              1);
    auto values = readAll(view, kCount);
    // Samples every 997th value, and the last value is checked on its own.
    for (size_t i = 0; i < kCount; i += 997)
        EXPECT_EQ(values[i], std::to_string(i * 7919));
    EXPECT_EQ(values.back(), std::to_string((kCount - 1) * 7919));
}

TEST_F(XPstTempDataTest, SavedFilesAreReplacedWholeAndLoadBack)
{
    katest::TempDir dir("xpsttd");
    ASSERT_FALSE(dir.path().empty());
    std::string v = dir.path() + "/v", o = dir.path() + "/o", l = dir.path() + "/l";
    // Older, longer content must not survive a save.
    std::ofstream(v) << std::string(100, 'z');
    XPstTempData store;
    ASSERT_EQ(store.openFiles(nullptr, nullptr, nullptr, 0, 0, 0), 1);
    ASSERT_NE(store.append("hello", 5), 0);
    ASSERT_NE(store.append(nullptr, -1), 0);
    ASSERT_EQ(store.saveToFiles(v.c_str(), o.c_str(), l.c_str()), 1);
    std::ifstream in(v);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "hello");

    XPstTempData loaded;
    // A loaded store reads like a view: it starts at the first value and refuses appends.
    ASSERT_EQ(loaded.loadFromFiles(v.c_str(), o.c_str(), l.c_str()), 1);
    EXPECT_EQ(loaded.append("x", 1), 0);
    EXPECT_EQ(readAll(loaded, 2), (std::vector<std::string>{"hello", "<null>"}));
    // A missing values file makes the load return 0.
    EXPECT_EQ(loaded.loadFromFiles((dir.path() + "/missing").c_str(), o.c_str(), l.c_str()), 0);
}

}  // namespace
