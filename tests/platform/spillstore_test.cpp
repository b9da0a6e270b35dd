// The block temporary file: where appended bytes live (file, previous
// block, current block), overwrites and reads across those parts, windows
// for writing, truncation, typed values in both byte orders, the fill from
// and the send to a stream, and a long random run against a plain byte
// array in which every read must return the latest bytes written.
#include "platform/spillstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kamessages.h"
#include "support/errorscope.h"
#include "support/tmpfiletest.h"

namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t salt = 0)
{
    // The bytes wrap modulo 256, and salt shifts the start: bytes(8, 100) gives 100 to 107.
    // Different salts let a read tell apart which write it sees.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i + salt);
    return v;
}

// Receives from a byte string, at most `piece` bytes a call, and collects
// what is sent.
class FakeWire : public KaWireStream {
public:
    std::string in;
    size_t at = 0;
    uint64_t piece = 1000;
    int interruptions = 0;
    bool noDataAtEnd = false;
    std::string sent;

    int send(const void* data, uint64_t length, int32_t) noexcept override
    {
        sent.append(static_cast<const char*>(data), length);
        return 0;
    }
    int receive(void* buffer, uint64_t size, uint64_t* count, int32_t) noexcept override
    {
        // Each interruption is answered once without touching count, before any data is given.
        if (interruptions > 0) {
            --interruptions;
            return KA_WIRE_INTERRUPTED;
        }
        // Without noDataAtEnd, reading at the end returns 0 with a count of 0.
        if (at == in.size() && noDataAtEnd)
            return KA_WIRE_NO_DATA;
        // Each call gives no more than the request, the piece size and what is left, so 1,000
        // bytes at most by default.
        uint64_t n = std::min<uint64_t>({size, piece, in.size() - at});
        memcpy(buffer, in.data() + at, n);
        at += n;
        *count = n;
        return 0;
    }
};

class BlkTmpFileTest : public ::testing::Test {
protected:
    // tmp counts the files in the temporary directory and reports the mode of the single one
    // there.
    katest::ThreadScope thread;
    katest::ErrorScope errors;
    katest::TmpDirScope tmp;
};

TEST_F(BlkTmpFileTest, AppendedBytesMoveToTheFileOneFullBlockAtATime)
{
    BlkTmpFile f(16);
    ASSERT_TRUE(f.reset(0).ok());
    std::vector<uint8_t> data = bytes(40);
    for (size_t i = 0; i < 16; ++i)
        ASSERT_TRUE(f.append(&data[i], 1).ok());
    EXPECT_EQ(0u, tmp.count());
    // The first block is full, so this byte starts a second block in memory; the file is created
    // now but still holds no bytes.
    ASSERT_TRUE(f.append(&data[16], 1).ok());  // the 17th byte makes the file
    EXPECT_EQ(1u, tmp.count());
    EXPECT_EQ(0600, tmp.onlyFileMode());
    EXPECT_EQ(0u, f.fileLength);
    for (size_t i = 17; i < 33; ++i)
        ASSERT_TRUE(f.append(&data[i], 1).ok());
    EXPECT_EQ(16u, f.fileLength);  // the 33rd byte wrote bytes 0-15
    for (size_t i = 33; i < 40; ++i)
        ASSERT_TRUE(f.append(&data[i], 1).ok());
    EXPECT_EQ(40u, f.total);
    EXPECT_EQ(40u, f.position);
    // Offsets 8, 20 and 36 fall in the file, the previous block and the current block; 14 reads
    // bytes 14-17, across the file and the previous block.
    for (uint64_t at : {8u, 20u, 36u, 14u, 0u}) {
        uint8_t got[4];
        ASSERT_TRUE(f.readAt(at, got, 4).ok()) << at;
        EXPECT_EQ(0, memcmp(got, &data[at], 4)) << at;
    }
    f.closeAndDelete();
    EXPECT_EQ(0u, tmp.count());
}

TEST_F(BlkTmpFileTest, ARangeBeyondTheDataFailsWithARangeDiagnostic)
{
    BlkTmpFile f(16);
    ASSERT_TRUE(f.reset(0).ok());
    std::vector<uint8_t> data = bytes(40);
    // With 16-byte blocks, the file holds bytes 0-15, the previous block 16-31, and the current
    // block 32-39.
    ASSERT_TRUE(f.append(data.data(), data.size()).ok());  // file, previous and current block
    struct Case {
        bool write;
        uint64_t offset, length;
    };
    const Case cases[] = {
        {false, 38, 4},                // runs past the end
        {false, 41, 0},                // starts past the end
        {false, ~uint64_t(0) - 2, 8},  // the end would wrap
        {true, 41, 1},                 // a write may not leave a gap
        {true, ~uint64_t(0), 1},
    };
    uint8_t buffer[8] = {};
    for (const Case& c : cases) {
        // Each bad range must add exactly one diagnostic, and only the range one.
        const size_t before = errors.size();
        const KaStatus done = c.write ? f.writeAt(c.offset, buffer, c.length) : f.readAt(c.offset, buffer, c.length);
        EXPECT_TRUE(done.failed()) << c.offset;
        ASSERT_EQ(errors.size(), before + 1) << c.offset;
        EXPECT_EQ(errors.native(before), MSG_SPILL_STORE_RANGE) << c.offset;
    }
    EXPECT_EQ(40u, f.total);  // nothing was written
    // The edges themselves are in range.
    EXPECT_TRUE(f.readAt(36, buffer, 4).ok());
    EXPECT_TRUE(f.readAt(40, buffer, 0).ok());
    // A write that starts exactly at the end extends the data to 41 bytes.
    EXPECT_TRUE(f.writeAt(40, buffer, 1).ok());
    // A typed read past the end reports through the same diagnostic.
    uint16_t past = 0;
    // A two-byte read needs bytes 39-40, one past the end.
    f.position = f.total - 1;
    const size_t before = errors.size();
    EXPECT_TRUE(f.readU16(&past).failed());
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.native(before), MSG_SPILL_STORE_RANGE);
}

TEST_F(BlkTmpFileTest, WritesAtTheEndAppendAndWritesInsideCrossTheBlocks)
{
    BlkTmpFile f(16);
    ASSERT_TRUE(f.reset(0).ok());
    std::vector<uint8_t> model = bytes(40);
    ASSERT_TRUE(f.append(model.data(), 40).ok());
    std::vector<uint8_t> more = bytes(8, 100);
    ASSERT_TRUE(f.writeAt(40, more.data(), 8).ok());
    model.insert(model.end(), more.begin(), more.end());
    EXPECT_EQ(48u, f.total);
    const uint8_t four[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    for (uint64_t at : {30u, 14u, 46u}) {  // previous/current, file/previous, past the end
        // The write at 46 runs two bytes past the end of 48, so the model grows to 50.
        ASSERT_TRUE(f.writeAt(at, four, 4).ok());
        if (at + 4 > model.size())
            model.resize(at + 4);
        memcpy(&model[at], four, 4);
    }
    std::vector<uint8_t> got(model.size());
    ASSERT_TRUE(f.readAt(0, got.data(), got.size()).ok());
    EXPECT_EQ(model, got);
}

TEST_F(BlkTmpFileTest, TruncationKeepsThePrefixAndAppendsContinueAfterIt)
{
    BlkTmpFile f(16);
    ASSERT_TRUE(f.reset(0).ok());
    std::vector<uint8_t> data = bytes(40);
    ASSERT_TRUE(f.append(data.data(), 40).ok());
    // Bytes 16-19 remain in the block that held 16-31, and it becomes the current block.
    ASSERT_TRUE(f.truncate(20).ok());
    EXPECT_EQ(20u, f.total);
    EXPECT_EQ(4u, f.block[f.current].fill);  // the former previous block
    const uint8_t x = 0xEE;
    ASSERT_TRUE(f.append(&x, 1).ok());
    std::vector<uint8_t> got(21);
    ASSERT_TRUE(f.readAt(0, got.data(), 21).ok());
    EXPECT_EQ(0, memcmp(got.data(), data.data(), 20));
    EXPECT_EQ(x, got[20]);
    // Cutting inside the file brings that block back into memory.
    std::vector<uint8_t> tail = bytes(60, 50);
    ASSERT_TRUE(f.append(tail.data(), tail.size()).ok());
    // Offset 10 lies in the file's first block, so the 10 bytes kept must be read back from the
    // file before the 30 appended bytes follow them.
    ASSERT_TRUE(f.truncate(10).ok());
    ASSERT_TRUE(f.append(tail.data(), 30).ok());
    got.assign(40, 0);
    ASSERT_TRUE(f.readAt(0, got.data(), 40).ok());
    EXPECT_EQ(0, memcmp(got.data(), data.data(), 10));
    EXPECT_EQ(0, memcmp(got.data() + 10, tail.data(), 30));
}

TEST_F(BlkTmpFileTest, ReadsSeeBytesChangedThroughADirtyWindowAndItsWriteBack)
{
    BlkTmpFile f(16);
    ASSERT_TRUE(f.reset(0).ok());
    std::vector<uint8_t> model = bytes(64);
    ASSERT_TRUE(f.append(model.data(), 64).ok());
    // 64 bytes leave 0-31 in the file and the other two blocks in memory.
    ASSERT_EQ(32u, f.fileLength);
    uint8_t got[8];
    ASSERT_TRUE(f.readAt(4, got, 4).ok());  // fills the read cache with bytes 4-19
    uint8_t* w = nullptr;
    uint64_t len = 0;
    // A window of 16 bytes starts at offset 6 inside the file part, so bytes 6-9 are changed
    // directly through w.
    ASSERT_TRUE(f.windowAt(6, &w, &len, 1).ok());
    ASSERT_EQ(16u, len);
    memset(w, 0x55, 4);
    memset(&model[6], 0x55, 4);
    // Before the write-back: the window holds the latest bytes.
    ASSERT_TRUE(f.readAt(4, got, 8).ok());
    EXPECT_EQ(0, memcmp(got, &model[4], 8));
    // A write into the file part that the dirty window covers.
    const uint8_t two[2] = {0x99, 0x98};
    // Bytes 8-9 overlap the window's 6-9, so afterwards 6-7 must still read 0x55 and 8-9 the new
    // pair.
    ASSERT_TRUE(f.writeAt(8, two, 2).ok());
    memcpy(&model[8], two, 2);
    ASSERT_TRUE(f.readAt(4, got, 8).ok());
    EXPECT_EQ(0, memcmp(got, &model[4], 8));
    // Another window writes the dirty one back; the read cache must follow.
    ASSERT_TRUE(f.windowAt(40, &w, &len, 0).ok());
    ASSERT_TRUE(f.readAt(4, got, 8).ok());
    EXPECT_EQ(0, memcmp(got, &model[4], 8));
    std::vector<uint8_t> all(64);
    ASSERT_TRUE(f.readAt(0, all.data(), 64).ok());
    EXPECT_EQ(model, all);
}

TEST_F(BlkTmpFileTest, EveryReadReturnsTheLatestBytesInALongRandomRun)
{
    // Block sizes of 16, 64 and 1000 bytes; the seed is the block size, so each pass repeats
    // exactly.
    for (uint64_t bs : {16u, 64u, 1000u}) {
        BlkTmpFile f(bs);
        ASSERT_TRUE(f.reset(0).ok());
        std::vector<uint8_t> model;
        std::mt19937 rng{uint32_t(bs)};
        for (int step = 0; step < 3000; ++step) {
            int op = int(rng() % 10);
            // A length of 1 to three blocks, so a single operation can span up to three blocks.
            size_t n = 1 + rng() % (bs * 3);
            if (op < 3 || model.empty()) {
                std::vector<uint8_t> d = bytes(n, uint8_t(step));
                ASSERT_TRUE(f.append(d.data(), n).ok());
                model.insert(model.end(), d.begin(), d.end());
            } else if (op < 5) {
                // A start below the current size means a write may run past the end but never
                // leaves a gap.
                size_t at = rng() % model.size();
                std::vector<uint8_t> d = bytes(n, uint8_t(step * 3));
                ASSERT_TRUE(f.writeAt(at, d.data(), n).ok());
                if (at + n > model.size())
                    model.resize(at + n);
                memcpy(&model[at], d.data(), n);
            } else if (op < 7) {
                size_t at = rng() % model.size();
                uint8_t* w = nullptr;
                uint64_t len = 0;
                ASSERT_TRUE(f.windowAt(at, &w, &len, 1).ok());
                // At most 8 bytes, and never more than the window reports.
                size_t k = std::min<size_t>(len, 1 + rng() % 8);
                for (size_t i = 0; i < k; ++i) {
                    w[i] = uint8_t(rng());
                    model[at + i] = w[i];
                }
            } else if (op < 9) {
                size_t at = rng() % model.size();
                // Reads are clipped to the data, so they never fail on range.
                size_t k = std::min(n, model.size() - at);
                std::vector<uint8_t> got(k);
                ASSERT_TRUE(f.readAt(at, got.data(), k).ok());
                ASSERT_EQ(0, memcmp(got.data(), &model[at], k)) << "bs " << bs << " step " << step << " at " << at;
            } else if (model.size() > 4 * bs) {
                size_t count = model.size() - rng() % (3 * bs);
                ASSERT_TRUE(f.truncate(count).ok());
                model.resize(count);
            }
            ASSERT_EQ(model.size(), f.total);
        }
        std::vector<uint8_t> all(model.size());
        ASSERT_TRUE(f.readAt(0, all.data(), all.size()).ok());
        EXPECT_EQ(model, all) << bs;
    }
    EXPECT_EQ(0u, errors.size());
}

TEST_F(BlkTmpFileTest, TypedValuesFollowTheChosenByteOrder)
{
    BlkTmpFile f(16);
    // The stored bytes come out 1 to 16 in order, so with 1 each value is written most significant
    // byte first.
    ASSERT_TRUE(f.reset(1).ok());
    ASSERT_TRUE(f.appendU16(0x0102).ok());
    ASSERT_TRUE(f.appendU32(0x03040506).ok());
    ASSERT_TRUE(f.appendU64(0x0708090A0B0C0D0Eull).ok());
    ASSERT_TRUE(f.appendU16(0x0F10).ok());  // crosses into the next block
    uint8_t stored[16];
    ASSERT_TRUE(f.readAt(0, stored, 16).ok());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i + 1, stored[i]) << i;
    f.position = 0;
    uint16_t a = 0;
    uint32_t b = 0;
    uint64_t c = 0;
    ASSERT_TRUE(f.readU16(&a).ok());
    ASSERT_TRUE(f.readU32(&b).ok());
    ASSERT_TRUE(f.readU64(&c).ok());
    EXPECT_EQ(0x0102, a);
    EXPECT_EQ(0x03040506u, b);
    EXPECT_EQ(0x0708090A0B0C0D0Eull, c);
    f.position = 0;
    // The bytes as stored, which compared on a little-endian host gives the other byte order.
    ASSERT_TRUE(f.readU16Other(&a).ok());
    EXPECT_EQ(0, memcmp(&a, stored, 2));  // the bytes as stored
    uint16_t past = 0;
    f.position = f.total - 1;
    EXPECT_TRUE(f.readU16(&past).failed());
    // The failed two-byte read still advances the position by 2, from total - 1 to total + 1.
    EXPECT_EQ(f.total + 1, f.position);  // moves on whatever the result
}

TEST_F(BlkTmpFileTest, AStreamFillsTheBlocksAndARangeIsSentBackInOrder)
{
    BlkTmpFile f(4096);
    ASSERT_TRUE(f.reset(0).ok());
    FakeWire wire;
    for (int i = 0; i < 20000; ++i)
        wire.in.push_back(char('a' + i % 26));
    // Two interrupted receives come first; the 15,000 bytes then arrive 1,000 a call.
    wire.interruptions = 2;
    ASSERT_EQ(0, f.fillFromStream(&wire, 15000, 1, nullptr));
    EXPECT_EQ(15000u, f.total);
    EXPECT_EQ(15000u, f.position);
    EXPECT_EQ(&wire, f.lastStream);
    wire.noDataAtEnd = true;
    int32_t wouldBlock = 0;
    // Only 5,000 bytes remain. At the end the stream answers no-data, which sets the flag while
    // the call still returns 0.
    ASSERT_EQ(0, f.fillFromStream(&wire, 10000, 0, &wouldBlock));
    EXPECT_EQ(1, wouldBlock);
    EXPECT_EQ(20000u, f.total);
    // The same no-data answer, with no flag pointer to set, makes the call return 1.
    EXPECT_EQ(1, f.fillFromStream(&wire, 10, 0, nullptr));
    // Sends bytes 100-19,099, which come from the file, the previous block and the current block.
    ASSERT_EQ(0, f.writeToWire(100, &wire, 19000));
    EXPECT_EQ(wire.in.substr(100, 19000), wire.sent);
    BlkTmpFile copy(1000);
    ASSERT_TRUE(copy.reset(0).ok());
    // Copies bytes 50-12,394 of f into a store with 1,000-byte blocks.
    ASSERT_EQ(0, copy.copyFrom(50, &f, 12345));
    std::string got(12345, '\0');
    ASSERT_TRUE(copy.readAt(0, got.data(), got.size()).ok());
    EXPECT_EQ(wire.in.substr(50, 12345), got);
}

TEST_F(BlkTmpFileTest, SendingBeyondTheDataFailsWithADiagnostic)
{
    BlkTmpFile f(16);
    ASSERT_TRUE(f.reset(0).ok());
    std::vector<uint8_t> data = bytes(20);
    ASSERT_TRUE(f.append(data.data(), 20).ok());
    FakeWire wire;
    // Bytes 10-29 run past the 20 stored, so the send returns 1 with one diagnostic.
    EXPECT_EQ(1, f.writeToWire(10, &wire, 20));
    EXPECT_EQ(1u, errors.size());
}

}  // namespace
