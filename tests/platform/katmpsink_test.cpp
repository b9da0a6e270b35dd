// The temporary-file sink and source: staying in memory while the stream
// fits one buffer, spilling whole buffers, handing the stream to a source
// without copying, reading it back by blocks, copies, windows and seeks, and
// the spill file's life (private, emptied on reset, deleted on release).
#include "platform/katmpsink.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "support/errorscope.h"
#include "support/tmpfiletest.h"

// The truncations this executable asks of the system, counted on their way
// to the C library's own.
namespace {
std::atomic<int> truncations{0};
template <class Fn>
Fn nextSymbol(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int truncate(const char* path, off_t length)
{
    static const auto real = nextSymbol<int (*)(const char*, off_t)>("truncate");
    ++truncations;
    return real(path, length);
}

extern "C" int ftruncate(int fd, off_t length)
{
    static const auto real = nextSymbol<int (*)(int, off_t)>("ftruncate");
    ++truncations;
    return real(fd, length);
}

namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t salt = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 13 + i / 256 + salt);
    return v;
}

class TmpSinkTest : public ::testing::Test {
protected:
    katest::ThreadScope thread;
    katest::ErrorScope errors;
    katest::TmpDirScope tmp;

    // Every byte of the source, through read in pieces of `piece`.
    static std::vector<uint8_t> readAll(KaTmpFileSource& src, uint64_t piece)
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buf(piece);
        int32_t more = 1;
        while (more) {
            uint64_t n = 0;
            if (src.read(buf.data(), piece, &n, &more).failed())
                return {};
            out.insert(out.end(), buf.begin(), buf.begin() + long(n));
        }
        return out;
    }
    static std::vector<uint64_t> blockLengths(KaTmpFileSource& src, std::vector<uint8_t>* joined)
    {
        std::vector<uint64_t> lengths;
        for (;;) {
            const uint8_t* p = nullptr;
            uint64_t n = 0;
            int32_t more = 0;
            if (src.nextBlock(&p, &n, &more).failed() || p == nullptr)
                break;
            lengths.push_back(n);
            joined->insert(joined->end(), p, p + n);
            if (!more)
                break;
        }
        return lengths;
    }
};

TEST_F(TmpSinkTest, AStreamThatFitsTheBufferNeverTouchesTheDisk)
{
    KaTmpFileSink sink(100);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> data = bytes(100);
    ASSERT_TRUE(sink.write(data.data(), 60, 1).ok());
    ASSERT_TRUE(sink.write(data.data() + 60, 40, 0).ok());
    EXPECT_EQ(0u, tmp.count());
    KaTmpFileSource src;
    ASSERT_TRUE(sink.toSource(&src).ok());
    EXPECT_EQ(100u, src.total);
    EXPECT_EQ(0, src.fd);
    std::vector<uint8_t> joined;
    EXPECT_EQ(std::vector<uint64_t>{100}, blockLengths(src, &joined));
    EXPECT_EQ(data, joined);
    src.release();
}

TEST_F(TmpSinkTest, ASpilledStreamIsCompleteInItsFileAfterTheLastPiece)
{
    KaTmpFileSink sink(100);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> data = bytes(120);
    ASSERT_TRUE(sink.write(data.data(), 60, 1).ok());
    EXPECT_EQ(0u, tmp.count());
    ASSERT_TRUE(sink.write(data.data() + 60, 60, 1).ok());
    ASSERT_EQ(1u, tmp.count());
    EXPECT_EQ(0600, tmp.onlyFileMode());
    EXPECT_EQ(20u, sink.bufferPos);
    ASSERT_TRUE(sink.write(nullptr, 0, 0).ok());
    EXPECT_EQ(0, sink.fd);  // finished and closed
    KaTmpFileSource src;
    ASSERT_TRUE(sink.toSource(&src).ok());
    std::vector<uint8_t> joined;
    EXPECT_EQ((std::vector<uint64_t>{100, 20}), blockLengths(src, &joined));
    EXPECT_EQ(data, joined);
    ASSERT_TRUE(src.rewind().ok());
    EXPECT_EQ(data, readAll(src, 7));
    src.release();
    sink.release();
    EXPECT_EQ(0u, tmp.count());
}

TEST_F(TmpSinkTest, ALargeWriteIntoAnEmptySinkBypassesTheBuffer)
{
    KaTmpFileSink sink(100);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> data = bytes(250);
    ASSERT_TRUE(sink.write(data.data(), 250, 1).ok());
    EXPECT_EQ(50u, sink.bufferPos);
    EXPECT_EQ(0, memcmp(sink.buffer.get(), data.data() + 200, 50));
    // Not finished with more 0: the hand-over writes the tail out first.
    KaTmpFileSource src;
    ASSERT_TRUE(sink.toSource(&src).ok());
    EXPECT_EQ(data, readAll(src, 64));
    src.release();
}

TEST_F(TmpSinkTest, AWindowOnAFullSinkFirstWritesTheBufferOut)
{
    KaTmpFileSink sink(16);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> data = bytes(40);
    size_t at = 0;
    while (at < data.size()) {
        uint8_t* w = nullptr;
        uint64_t size = 0;
        int32_t more = 0;
        ASSERT_TRUE(sink.getWriteWindow(&w, &size, &more).ok());
        EXPECT_EQ(1, more);
        uint64_t n = std::min<uint64_t>(size, data.size() - at);
        memcpy(w, data.data() + at, n);
        at += n;
        ASSERT_TRUE(sink.commit(n, at < data.size()).ok());
    }
    EXPECT_EQ(40u, sink.total);
    KaTmpFileSource src;
    ASSERT_TRUE(sink.toSource(&src).ok());
    EXPECT_EQ(data, readAll(src, 5));
    src.release();
}

TEST_F(TmpSinkTest, ResetLeavesTheSinkEmptySoNoOldByteComesBack)
{
    KaTmpFileSink sink(64);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> first = bytes(1000, 1);
    std::vector<uint8_t> second = bytes(300, 2);
    // Reset in the middle of a spilled stream, with the file still open.
    ASSERT_TRUE(sink.write(first.data(), first.size(), 1).ok());
    ASSERT_TRUE(sink.reset().ok());
    ASSERT_TRUE(sink.write(second.data(), second.size(), 0).ok());
    KaTmpFileSource src;
    ASSERT_TRUE(sink.toSource(&src).ok());
    EXPECT_EQ(300u, src.total);
    EXPECT_EQ(second, readAll(src, 50));
    src.release();
    // Reset after a finished stream, with the file closed.
    ASSERT_TRUE(sink.reset().ok());
    std::vector<uint8_t> third = bytes(130, 3);
    ASSERT_TRUE(sink.write(third.data(), third.size(), 0).ok());
    ASSERT_TRUE(sink.toSource(&src).ok());
    EXPECT_EQ(third, readAll(src, 1000));
    src.release();
}

// Once a stream has spilled, the sink keeps its file for the streams after
// it, and each of them begins with a reset: the file is emptied once, by the
// first reset after bytes went into it, and left alone by the others; it
// keeps its name and its private mode until the sink is released.
TEST_F(TmpSinkTest, OnlyAResetAfterASpillEmptiesTheFile)
{
    KaTmpFileSink sink(32);
    ASSERT_TRUE(sink.open().ok());
    const std::vector<uint8_t> spilled = bytes(100, 1);
    ASSERT_TRUE(sink.write(spilled.data(), spilled.size(), 0).ok());
    ASSERT_EQ(1u, tmp.count());
    const std::string name = sink.path.path;
    auto fileSize = [&name]() {
        struct stat st;
        return stat(name.c_str(), &st) == 0 ? int64_t(st.st_size) : int64_t(-1);
    };
    ASSERT_EQ(100, fileSize());
    struct Step {
        const char* what;
        size_t length;  // of the stream written after the reset
        int32_t more;   // of its write: 1 leaves a spilled stream's file open
        int truncated;  // by the reset
    } steps[] = {
        {"after a spilled stream", 20, 0, 1},         {"after a short stream", 20, 0, 0},
        {"after another short one", 32, 0, 0},        {"again", 0, 0, 0},
        {"after an empty stream", 70, 1, 0},          {"with a spilled stream open", 10, 0, 1},
        {"after the file was emptied open", 5, 0, 0}, {"once more", 200, 0, 0},
        {"after a stream spilled whole", 7, 0, 1},    {"at last", 1, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = truncations.load();
        ASSERT_TRUE(sink.reset().ok());
        EXPECT_EQ(step.truncated, truncations.load() - before);
        EXPECT_EQ(0, fileSize()) << "the reset left bytes in the file";
        const std::vector<uint8_t> data = bytes(step.length, uint8_t(step.length));
        ASSERT_TRUE(sink.write(data.data(), data.size(), step.more).ok());
        if (step.more == 0) {
            KaTmpFileSource src;
            ASSERT_TRUE(sink.toSource(&src).ok());
            EXPECT_EQ(data, readAll(src, 9));
            src.release();
        }
        EXPECT_EQ(name, std::string(sink.path.path));
        EXPECT_EQ(0600, tmp.onlyFileMode());
    }
    sink.release();
    EXPECT_EQ(0u, tmp.count());
}

TEST_F(TmpSinkTest, ADiscardedSinkKeepsItsEmptiedFileForTheNextStream)
{
    KaTmpFileSink sink(32);
    ASSERT_TRUE(sink.open().ok());
    std::vector<uint8_t> data = bytes(100);
    ASSERT_TRUE(sink.write(data.data(), data.size(), 0).ok());
    std::string name = sink.path.path;
    ASSERT_TRUE(sink.discard().ok());
    ASSERT_EQ(1u, tmp.count());
    EXPECT_EQ(name, tmp.files()[0]);
    std::vector<uint8_t> again = bytes(70, 9);
    ASSERT_TRUE(sink.write(again.data(), again.size(), 0).ok());
    EXPECT_EQ(name, std::string(sink.path.path));
    KaTmpFileSource src;
    ASSERT_TRUE(sink.toSource(&src).ok());
    EXPECT_EQ(again, readAll(src, 9));
    src.release();
}

TEST_F(TmpSinkTest, AnAppendedSourceReadsAcrossItsBlockBorder)
{
    KaTmpFileSource src;
    ASSERT_TRUE(src.open().ok());
    std::vector<uint8_t> data = bytes(70000);
    ASSERT_TRUE(src.append(data.data(), 30000).ok());
    ASSERT_TRUE(src.append(data.data() + 30000, 40000).ok());
    ASSERT_TRUE(src.flush().ok());
    ASSERT_EQ(1u, tmp.count());
    std::vector<uint8_t> first(65536);
    uint64_t n = 0;
    int32_t more = 0;
    ASSERT_TRUE(src.read(first.data(), first.size(), &n, &more).ok());
    EXPECT_EQ(65536u, n);
    EXPECT_EQ(1, more);
    uint8_t four[4];
    ASSERT_TRUE(src.read(four, 4, &n, &more).ok());
    EXPECT_EQ(0, memcmp(four, data.data() + 65536, 4));
    ASSERT_TRUE(src.rewind().ok());
    EXPECT_EQ(data, readAll(src, 4097));
    src.close();
    EXPECT_EQ(0u, tmp.count());
}

TEST_F(TmpSinkTest, WindowsStopAtBlockBordersAndSeeksLoadTheirBlock)
{
    KaTmpFileSource src;
    ASSERT_TRUE(src.open().ok());
    std::vector<uint8_t> data = bytes(3 * 65536 + 100);
    ASSERT_TRUE(src.append(data.data(), data.size()).ok());
    ASSERT_TRUE(src.flush().ok());
    ASSERT_EQ(KaTmpReach::done, src.seek(65536 - 5));
    const uint8_t* w = nullptr;
    uint64_t len = 0;
    int32_t more = 0;
    ASSERT_EQ(KaTmpReach::done, src.readWindow(&w, 10, &len, &more));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0, memcmp(w, data.data() + 65536 - 5, 5));
    EXPECT_EQ(65536u, src.position);
    ASSERT_EQ(KaTmpReach::done, src.seek(131072));
    uint8_t four[4];
    uint64_t n = 0;
    ASSERT_TRUE(src.read(four, 4, &n, &more).ok());
    EXPECT_EQ(0, memcmp(four, data.data() + 131072, 4));
    EXPECT_EQ(KaTmpReach::done, src.seek(src.position));
    EXPECT_EQ(KaTmpReach::beyond, src.seek(data.size() + 1));
    ASSERT_EQ(KaTmpReach::done, src.seek(data.size() - 3));
    EXPECT_EQ(KaTmpReach::beyond, src.readWindow(&w, 4, &len, &more));  // fewer bytes left than asked
    EXPECT_EQ(0u, errors.size());
}

// A stream held whole in the buffer is served without the file; one byte
// longer it spills. Either way seeks and windows answer alike, at the block
// size's border too.
TEST_F(TmpSinkTest, HeldAndSpilledStreamsAnswerSeeksAndWindowsAlike)
{
    constexpr uint64_t kBlock = 65536;
    for (const uint64_t size : {uint64_t{1}, uint64_t{100}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 7}) {
        SCOPED_TRACE("size " + std::to_string(size));
        KaTmpFileSource src(kBlock);
        ASSERT_TRUE(src.open().ok());
        const std::vector<uint8_t> data = bytes(size_t(size), uint8_t(size));
        ASSERT_TRUE(src.append(data.data(), data.size()).ok());
        ASSERT_TRUE(src.flush().ok());
        for (const uint64_t at : {uint64_t{0}, size / 2, size - 1, size}) {
            SCOPED_TRACE("at " + std::to_string(at));
            ASSERT_EQ(KaTmpReach::done, src.seek(at));
            EXPECT_EQ(at, src.position);
            const uint64_t want = std::min<uint64_t>(10, size - at);
            const uint8_t* w = nullptr;
            uint64_t len = 0;
            int32_t more = -1;
            if (want == 0) {
                EXPECT_EQ(KaTmpReach::beyond, src.readWindow(&w, 1, &len, &more));
                continue;
            }
            ASSERT_EQ(KaTmpReach::done, src.readWindow(&w, want, &len, &more));
            const uint64_t got = std::min(want, kBlock - at % kBlock);
            ASSERT_EQ(got, len);
            EXPECT_EQ(0, memcmp(w, data.data() + at, size_t(got)));
            EXPECT_EQ(at + got, src.position);
            EXPECT_EQ(at + got < size ? 1 : 0, more);
            EXPECT_EQ(KaTmpReach::beyond, src.readWindow(&w, size - src.position + 1, &len, &more));
        }
        EXPECT_EQ(KaTmpReach::beyond, src.seek(size + 1));
    }
    EXPECT_EQ(0u, errors.size());
}

TEST_F(TmpSinkTest, LongStreamsComeBackWholeForEveryPieceSize)
{
    for (uint64_t piece : {1ull, 3ull, 100ull, 4096ull, 70001ull}) {
        KaTmpFileSink sink(4096);
        ASSERT_TRUE(sink.open().ok());
        std::vector<uint8_t> data = bytes(50000, uint8_t(piece));
        for (size_t at = 0; at < data.size(); at += piece) {
            uint64_t n = std::min<uint64_t>(piece, data.size() - at);
            ASSERT_TRUE(sink.write(data.data() + at, n, at + n < data.size()).ok());
        }
        KaTmpFileSource src;
        ASSERT_TRUE(sink.toSource(&src).ok());
        std::vector<uint8_t> joined;
        blockLengths(src, &joined);
        EXPECT_EQ(data, joined) << piece;
        ASSERT_TRUE(src.rewind().ok());
        EXPECT_EQ(data, readAll(src, 777)) << piece;
        src.release();
    }
    EXPECT_EQ(0u, tmp.count());
}

// A spool writes record after record and ends each with more 0, so the
// sink finishes its file at every record's end and goes on after it: the
// bytes written since the last finish, still in the buffer, reach the
// source too, whether they came by write or through windows.
TEST_F(TmpSinkTest, AStreamFinishedManyTimesComesBackWholeWithTheBytesAfterItsLastFinish)
{
    const std::vector<std::vector<uint64_t>> cases = {
        {30, 150, 40},     // a short tail after the finish that spilled
        {150, 0, 10, 60},  // an empty record, then a tail of two records
        {250, 50, 50},     // a tail that fills the buffer exactly
        {100, 100, 1},     // records of the buffer's size, then one byte
        {40, 40, 40, 40},  // the file made by a window, finished, a tail
    };
    for (const bool windows : {false, true}) {
        for (const std::vector<uint64_t>& records : cases) {
            SCOPED_TRACE(std::string(windows ? "windows" : "writes") + ", first record " + std::to_string(records[0]));
            KaTmpFileSink sink(100);
            ASSERT_TRUE(sink.open().ok());
            uint64_t size = 0;
            for (uint64_t n : records)
                size += n;
            const std::vector<uint8_t> data = bytes(size, uint8_t(records.size()));
            const uint8_t* p = data.data();
            for (uint64_t n : records) {
                // Pieces of 33 bytes, the last one with more 0.
                uint64_t left = n;
                do {
                    uint64_t piece = left < 33 ? left : 33;
                    if (windows) {
                        uint8_t* window = nullptr;
                        uint64_t room = 0;
                        int32_t more = 0;
                        ASSERT_TRUE(sink.getWriteWindow(&window, &room, &more).ok());
                        piece = piece < room ? piece : room;
                        memcpy(window, p, piece);
                        ASSERT_TRUE(sink.commit(piece, piece < left ? 1 : 0).ok());
                    } else {
                        ASSERT_TRUE(sink.write(p, piece, piece < left ? 1 : 0).ok());
                    }
                    p += piece;
                    left -= piece;
                } while (left > 0);
            }
            KaTmpFileSource src;
            ASSERT_TRUE(sink.toSource(&src).ok());
            EXPECT_EQ(size, src.total);
            std::vector<uint8_t> joined;
            blockLengths(src, &joined);
            EXPECT_EQ(data, joined);
            ASSERT_TRUE(src.rewind().ok());
            EXPECT_EQ(data, readAll(src, 7));
            src.release();
            sink.release();
        }
    }
    EXPECT_EQ(0u, errors.size()) << (errors.size() ? errors.text(0) : "");
    EXPECT_EQ(0u, tmp.count());
}

}  // namespace
