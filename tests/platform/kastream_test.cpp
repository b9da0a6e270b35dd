// The byte-stream contracts of the memory kinds: a memory source and sink,
// the chunked source and sink and the chunked in-memory file, with the
// chunk borders and the failure of a chunk allocation.
#include "platform/kastream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/ram.h"
#include "support/errorscope.h"
#include "support/freewatch.h"
#include "support/guarded.h"

// AddressSanitizer calls this function at startup to read its default options. Without this
// setting, the 1 << 62 byte chunk requests in AFailedChunkAllocationCountsNoByteItDidNotStore
// would end the whole test binary with an allocator report.
extern "C" const char* __asan_default_options()
{
    // A chunk too large for memory must come back as null, not abort.
    return "allocator_may_return_null=1";
}

namespace {

// With i * 7 alone, the bytes would repeat every 256 bytes. The i / 251 term shifts the pattern by
// one every 251 bytes, so a byte taken from an offset 256 away never matches. For example, byte 1
// is 7 and byte 251 is 222.
std::vector<uint8_t> bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// Records one read call's count and more flag, so the whole sequence of calls can be compared with
// the expected one afterwards.
struct Read {
    uint64_t count;
    int32_t more;
};

TEST(KaMemorySource, ReadsHandOutWhatIsLeftAndSayWhetherMoreFollows)
{
    std::vector<uint8_t> data = bytes(10);
    KaMemorySource src;
    src.attach(data.data(), data.size());
    ASSERT_TRUE(src.open().ok());
    uint8_t out[10];
    uint64_t n = 0;
    int32_t more = 0;
    // A single read that takes exactly the remaining 10 bytes already reports more as 0, not on a
    // later call.
    ASSERT_TRUE(src.read(out, 10, &n, &more).ok());
    EXPECT_EQ(10u, n);
    EXPECT_EQ(0, more);
    ASSERT_TRUE(src.rewind().ok());
    std::vector<Read> got;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(src.read(out, 4, &n, &more).ok());
        got.push_back({n, more});
    }
    // Ten bytes read in steps of 4 give 4, 4 and then the last 2 with more cleared. A further call
    // past the end still succeeds, with 0 bytes and more 0.
    const Read want[] = {{4, 1}, {4, 1}, {2, 0}, {0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(want[i].count, got[i].count) << i;
        EXPECT_EQ(want[i].more, got[i].more) << i;
    }
}

TEST(KaMemorySource, NextBlockHandsOutTheWholeBufferOnEveryCall)
{
    std::vector<uint8_t> data = bytes(10);
    KaMemorySource src;
    src.attach(data.data(), data.size());
    for (int i = 0; i < 3; ++i) {
        const uint8_t* p = nullptr;
        uint64_t n = 0;
        int32_t more = 1;
        // nextBlock does not consume the source: every call returns the same pointer and the full
        // length, with more 0.
        ASSERT_TRUE(src.nextBlock(&p, &n, &more).ok());
        EXPECT_EQ(data.data(), p);
        EXPECT_EQ(10u, n);
        EXPECT_EQ(0, more);
    }
    // The shared static source is of the memory kind and holds nothing.
    EXPECT_EQ(KA_STREAM_MEMORY, KaStaticMemorySource()->kind);
    EXPECT_EQ(0u, KaStaticMemorySource()->length);
}

// The buffer a memory source reads or a memory sink writes.
const uint8_t* viewOf(const KaMemorySource& s)
{
    return s.data;
}
const uint8_t* viewOf(const KaMemorySink& s)
{
    return s.buffer;
}

// The typed test runs once for the source and once for the sink, because both offer adopt, attach,
// release and a buffer reachable through viewOf.
template <class Stream>
class MemoryStreamBuffer : public ::testing::Test {};
using MemoryStreamKinds = ::testing::Types<KaMemorySource, KaMemorySink>;
TYPED_TEST_SUITE(MemoryStreamBuffer, MemoryStreamKinds);

// However the stream lets go of its buffer, an adopted one is freed then
// (once: a second free would stop the sanitizer) and a borrowed one never.
TYPED_TEST(MemoryStreamBuffer, AnAdoptedBufferIsFreedWhenLetGoAndABorrowedOneNever)
{
    if (!katest::FreeWatch::available())
        GTEST_SKIP() << "needs AddressSanitizer's free hook";
    enum class End { release, attachAnother, destruction };
    const struct {
        const char* name;
        End end;
    } ends[] = {{"release", End::release}, {"attach another", End::attachAnother}, {"destruction", End::destruction}};
    uint8_t other[4] = {};
    for (const auto& e : ends) {
        for (bool adopted : {true, false}) {
            SCOPED_TRACE(std::string(e.name) + (adopted ? ", adopted" : ", borrowed"));
            // When adopted, ownership moves from block into the stream. When borrowed, block keeps
            // it and frees it only when the loop iteration ends, which is after the watch has been
            // checked.
            RamPtr<uint8_t> block(static_cast<uint8_t*>(ramAlloc(16)));
            ASSERT_TRUE(block != nullptr);
            uint8_t* raw = block.get();
            auto stream = std::make_unique<TypeParam>();
            if (adopted)
                stream->adopt(std::move(block), 16);
            else
                stream->attach(raw, 16);
            EXPECT_EQ(raw, viewOf(*stream));
            // The watch starts only after the stream holds the buffer, so it sees only frees
            // caused by the ending step below.
            katest::FreeWatch watch(raw, 16);
            switch (e.end) {
            case End::release:
                stream->release();
                // After release, an adopted stream no longer points at the buffer, while a
                // borrowed one still does.
                EXPECT_EQ(adopted ? nullptr : raw, viewOf(*stream));
                break;
            case End::attachAnother:
                stream->attach(other, sizeof other);
                EXPECT_EQ(other, viewOf(*stream));
                break;
            case End::destruction: stream.reset(); break;
            }
            // A free is expected exactly when the buffer was adopted, whichever of the three
            // endings was taken.
            EXPECT_EQ(adopted, watch.seen());
        }
    }
}

TEST(KaMemorySink, ExcessBytesAreDroppedAndMarkedAndResetClearsBoth)
{
    // Guarded puts guard bytes around the 10 bytes of room, so that any write past the end shows
    // in guardsIntact.
    katest::Guarded<uint8_t> room(10);
    std::vector<uint8_t> data = bytes(12);
    KaMemorySink sink;
    sink.attach(room.data(), room.size());
    ASSERT_TRUE(sink.open().ok());
    ASSERT_TRUE(sink.write(data.data(), 4, 1).ok());
    // Together the two writes offer 4 + 8 = 12 bytes to 10 bytes of room. The last 2 are dropped,
    // position stops at 10 and truncated becomes 1.
    ASSERT_TRUE(sink.write(data.data() + 4, 8, 0).ok());
    EXPECT_EQ(10u, sink.position);
    EXPECT_EQ(1, sink.truncated);
    EXPECT_EQ(0, memcmp(room.data(), data.data(), 10));
    EXPECT_TRUE(room.guardsIntact());
    ASSERT_TRUE(sink.reset().ok());
    EXPECT_EQ(0u, sink.position);
    EXPECT_EQ(0, sink.truncated);
}

TEST(KaMemorySink, TheWindowIsTheWholeBufferAndACommitCannotRunPastIt)
{
    katest::Guarded<uint8_t> room(16);
    KaMemorySink sink;
    sink.attach(room.data(), room.size());
    uint8_t* w = nullptr;
    uint64_t size = 0;
    int32_t more = 1;
    // The window lends the whole attached buffer, and more is 0 because no further window can
    // follow.
    ASSERT_TRUE(sink.getWriteWindow(&w, &size, &more).ok());
    EXPECT_EQ(room.data(), w);
    EXPECT_EQ(16u, size);
    EXPECT_EQ(0, more);
    // Committing 40 bytes into a 16-byte window clamps position to 16 and marks the sink
    // truncated.
    ASSERT_TRUE(sink.commit(40, 1).ok());
    EXPECT_EQ(16u, sink.position);
    EXPECT_EQ(1, sink.truncated);
}

TEST(KaMultiMemory, AnExactFitFillsOneChunkAndOneMoreByteStartsTheNext)
{
    // Each chunk of this sink holds 64 bytes.
    KaMultiMemorySink sink(64);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> data = bytes(65);
    // Exactly 64 bytes fill the first chunk without opening a second one. The 65th byte alone
    // opens chunk two, and total counts bytes across all chunks.
    ASSERT_TRUE(sink.write(data.data(), 64, 1).ok());
    EXPECT_EQ(1u, sink.chunks.count);
    ASSERT_TRUE(sink.write(data.data() + 64, 1, 0).ok());
    EXPECT_EQ(2u, sink.chunks.count);
    EXPECT_EQ(65u, sink.total);
    ASSERT_TRUE(sink.reset().ok());
    EXPECT_EQ(0u, sink.chunks.count);
    // After reset, writing starts again in a new first chunk.
    ASSERT_TRUE(sink.write(data.data(), 3, 0).ok());
    EXPECT_EQ(3u, sink.total);
    EXPECT_EQ(0, memcmp(sink.chunks.at(0), data.data(), 3));
}

TEST(KaMultiMemory, ASourceOfTwoAndAHalfChunksYieldsItsBlocksAgainAfterRewind)
{
    KaMultiMemorySource src;
    ASSERT_TRUE(src.open().ok());
    std::vector<uint8_t> data = bytes(KA_STREAM_CHUNK_SIZE * 5 / 2);
    // Appended in uneven pieces that straddle the chunk borders.
    for (size_t at = 0; at < data.size();) {
        // Pieces of 333331 bytes keep cutting through chunk borders, so append must split a piece
        // between two chunks.
        size_t n = std::min<size_t>(333331, data.size() - at);
        ASSERT_TRUE(src.append(data.data() + at, n).ok());
        at += n;
    }
    ASSERT_TRUE(src.rewind().ok());
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> joined;
        const uint64_t wantLength[] = {KA_STREAM_CHUNK_SIZE, KA_STREAM_CHUNK_SIZE, KA_STREAM_CHUNK_SIZE / 2, 0};
        const int32_t wantMore[] = {1, 1, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = nullptr;
            uint64_t n = 0;
            int32_t more = 0;
            // nextBlock hands out each full chunk and then the half chunk with more 0. One call
            // past the end gives a null pointer and 0 bytes.
            ASSERT_TRUE(src.nextBlock(&p, &n, &more).ok());
            EXPECT_EQ(wantLength[i], n) << i;
            EXPECT_EQ(wantMore[i], more) << i;
            if (i == 3)
                EXPECT_EQ(nullptr, p);
            else
                joined.insert(joined.end(), p, p + n);
        }
        EXPECT_EQ(data, joined);
        // The second pass proves that rewind also restarts nextBlock. The rewind after the last
        // pass lets the read loop below start from the first byte.
        ASSERT_TRUE(src.rewind().ok());
    }
    // Reads cross the chunk borders.
    std::vector<uint8_t> out(data.size());
    uint64_t got = 0, n = 0;
    int32_t more = 1;
    while (more) {
        // Steps of 700001 bytes straddle chunk borders too. The loop stops once a read clears
        // more.
        ASSERT_TRUE(src.read(out.data() + got, 700001, &n, &more).ok());
        got += n;
    }
    EXPECT_EQ(data.size(), got);
    EXPECT_EQ(data, out);
}

TEST(KaMultiMemory, AFailedChunkAllocationCountsNoByteItDidNotStore)
{
    katest::ThreadScope thread;
    katest::ErrorScope errors;
    // A chunk of 1 << 62 bytes cannot be allocated, so the first write must fail.
    KaMultiMemorySink sink(uint64_t(1) << 62);
    ASSERT_TRUE(sink.open().ok());
    uint8_t data[10] = {};
    EXPECT_TRUE(sink.write(data, sizeof data, 0).failed());
    // total stays 0 instead of counting the 10 bytes offered, since none were stored.
    EXPECT_EQ(0u, sink.total);
    EXPECT_EQ(1, errors.list.outOfMemoryMark);  // the failure is reported

    KaMultiMemorySource src(uint64_t(1) << 62);
    ASSERT_TRUE(src.open().ok());
    // The source's append fails the same way and also leaves total at 0.
    EXPECT_TRUE(src.append(data, sizeof data).failed());
    EXPECT_EQ(0u, src.total);
}

TEST(KaMultiMemory, WindowsLendAFreshChunkEach)
{
    KaMultiMemorySink sink(32);
    uint8_t* w = nullptr;
    uint64_t size = 0;
    int32_t more = 0;
    // Each window is a whole new 32-byte chunk with more 1, even when the previous chunk holds
    // only 20 committed bytes. Two windows therefore make two chunks, and total is 20 + 5 = 25.
    ASSERT_TRUE(sink.getWriteWindow(&w, &size, &more).ok());
    EXPECT_EQ(32u, size);
    EXPECT_EQ(1, more);
    memset(w, 1, 20);
    ASSERT_TRUE(sink.commit(20, 1).ok());
    ASSERT_TRUE(sink.getWriteWindow(&w, &size, &more).ok());
    ASSERT_TRUE(sink.commit(5, 0).ok());
    EXPECT_EQ(2u, sink.chunks.count);
    EXPECT_EQ(25u, sink.total);
    // discard gives all chunks back.
    ASSERT_TRUE(sink.discard().ok());
    EXPECT_EQ(0u, sink.chunks.count);
}

TEST(MemFile, ReadsAndWindowsCrossOrStopAtChunkBorders)
{
    // Chunks of 100 bytes put chunk borders at offsets 100 and 200 of the 250 bytes appended
    // below.
    MemFile f(100);
    std::vector<uint8_t> data = bytes(250);
    ASSERT_TRUE(f.append(data.data(), 150).ok());
    ASSERT_TRUE(f.append(data.data() + 150, 100).ok());
    std::vector<uint8_t> out(60, 0);
    // Bytes 80 to 139 cross the border at 100 and come back joined.
    f.readAt(80, out.data(), 60);
    EXPECT_EQ(0, memcmp(out.data(), data.data() + 80, 60));
    const uint8_t* w = nullptr;
    uint64_t n = 0;
    f.windowAt(90, &w, &n);  // 10 bytes before a border, more data behind it
    EXPECT_EQ(10u, n);
    EXPECT_EQ(data[90], *w);
    // Offset 240 is 10 bytes before the end of the data.
    f.windowAt(240, &w, &n);
    EXPECT_EQ(10u, n);
    // At the end of the data, the window is null and empty.
    f.windowAt(250, &w, &n);
    EXPECT_EQ(nullptr, w);
    EXPECT_EQ(0u, n);
    f.clear();
    EXPECT_EQ(0u, f.total);
    EXPECT_EQ(0u, f.chunks.count);
}

}  // namespace
