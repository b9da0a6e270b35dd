// The temporary-file kinds of the byte streams: KaTmpFileSink collects a
// stream of unknown size in one memory buffer and spills whole buffers into
// a private temporary file; KaTmpFileSource reads such a stream back (handed
// over by a sink without copying, or appended to directly). Long values,
// parameter data and the server layer's spooled column data travel in them.
#pragma once
#include <cstdint>
#include <cstring>

#include "foundation/kaowner.h"
#include "platform/katmpname.h"
#include "platform/kastream.h"

// Block size of a source that a pool builds.
constexpr uint64_t KA_TMP_SOURCE_BLOCK = 65536;
// The longest value KaTmpFileSink::replaceInBuffer moves in a copy of a
// fixed size.
constexpr uint64_t KA_TMP_SHORT_COPY = 32;

class KaTmpFileSource;

// What a source's seek or window answers: done; beyond, the bytes asked for
// are past the end (nothing posted); failed, reading the file failed (its
// diagnostic posted).
enum class KaTmpReach : uint8_t { done, beyond, failed };

class KaTmpFileSink : public KaDataSink {
public:
    explicit KaTmpFileSink(uint64_t bufferSize) noexcept;
    ~KaTmpFileSink() override;
    KaTmpFileSink(const KaTmpFileSink&) = delete;
    KaTmpFileSink& operator=(const KaTmpFileSink&) = delete;

    // Frees the buffer and deletes the spill file.
    void release() noexcept override;
    // Both leave the sink empty: a spill file of an earlier stream is
    // truncated, so none of its bytes can be read back after new ones.
    KaStatus open() noexcept override;
    KaStatus reset() noexcept override;
    KaStatus write(const void* data, uint64_t length, int32_t more) noexcept override;
    KaStatus getWriteWindow(uint8_t** window, uint64_t* size, int32_t* more) noexcept override;
    KaStatus commit(uint64_t length, int32_t more) noexcept override;
    // Empties the file but keeps it and its name for the next use.
    KaStatus discard() noexcept override;

    // reset and then one write of data that leaves the stream in the buffer,
    // done without a call into the stream's slots when nothing was ever
    // spilled and n fits the buffer; false, nothing done, otherwise. Every
    // row-wise string value passes here. readable: the bytes at data that
    // may be read (n at least); where it and the buffer both hold
    // KA_TMP_SHORT_COPY bytes a short value moves in one copy of that size.
    [[nodiscard]] bool replaceInBuffer(const uint8_t* data, uint64_t n, uint64_t readable = 0) noexcept
    {
        if (fd != 0 || path.path[0] != 0 || buffer == nullptr || n > bufferSize)
            return false;
        if (n <= KA_TMP_SHORT_COPY && readable >= KA_TMP_SHORT_COPY && bufferSize >= KA_TMP_SHORT_COPY)
            std::memcpy(buffer.get(), data, KA_TMP_SHORT_COPY);
        else if (n != 0)
            std::memcpy(buffer.get(), data, n);
        bufferPos = n;
        total = n;
        fileBytes = 0;
        return true;
    }

    // Lends the stream to source, which must be released before this sink
    // is reset, discarded or released.
    KaStatus toSource(KaTmpFileSource* source) noexcept;

    RamPtr<uint8_t> buffer;
    uint64_t bufferSize;
    uint64_t bufferPos;
    uint64_t total;
    int32_t fd;
    KaTmpName path;

private:
    KaStatus openFile() noexcept;
    KaStatus spill(const void* data, uint64_t n) noexcept;
    KaStatus finishFile() noexcept;
    KaStatus truncateFile() noexcept;
    // Bytes of this stream already in the file: every spill writes at this
    // offset, whoever moved the descriptor's position in between.
    uint64_t fileBytes;
    // The file may hold bytes written since it was last emptied.
    bool fileHolds = false;
};

class KaTmpFileSource : public KaDataSource {
public:
    explicit KaTmpFileSource(uint64_t blockSize = KA_TMP_SOURCE_BLOCK) noexcept;
    ~KaTmpFileSource() override;
    KaTmpFileSource(const KaTmpFileSource&) = delete;
    KaTmpFileSource& operator=(const KaTmpFileSource&) = delete;

    void release() noexcept override;
    KaStatus open() noexcept override;
    KaStatus rewind() noexcept override;
    KaStatus nextBlock(const uint8_t** block, uint64_t* blockLength, int32_t* more) noexcept override;
    KaStatus read(void* out, uint64_t capacity, uint64_t* count, int32_t* more) noexcept override;
    KaStatus finish() noexcept override;

    KaStatus append(const void* data, uint64_t n) noexcept;
    // Writes the partial last block and rewinds: ready for reading.
    KaStatus flush() noexcept;
    // Deletes the own spill file and empties the stream; the buffer stays.
    void close() noexcept;
    // beyond past the end. A stream held whole in the buffer is served
    // here, without a call: every spooled value of a fetched row passes.
    [[nodiscard]] KaTmpReach seek(uint64_t offset) noexcept
    {
        if (offset == position)
            return KaTmpReach::done;
        if (offset > total)
            return KaTmpReach::beyond;
        if (spilled())
            return seekSpilled(offset);
        position = offset;
        blockIndex = offset < blockSize ? 0 : offset / blockSize;
        return KaTmpReach::done;
    }
    // A pointer into the buffer that never crosses a block border; beyond
    // when fewer than n bytes are left.
    [[nodiscard]] KaTmpReach readWindow(const uint8_t** window, uint64_t n, uint64_t* length, int32_t* more) noexcept
    {
        if (position >= total || n > total - position)
            return KaTmpReach::beyond;
        if (spilled())
            return readWindowSpilled(window, n, length, more);
        *window = buffer + position;
        *length = n;
        position += n;
        *more = position < total ? 1 : 0;
        return KaTmpReach::done;
    }

    // The stream's bytes when it is held whole in the buffer (total of
    // them), else null: offsets below total read there directly.
    const uint8_t* heldBytes() const noexcept { return spilled() ? nullptr : buffer; }

    // The buffer's bytes: ownedBuffer's, or a sink's lent by toSource.
    uint8_t* buffer;
    RamPtr<uint8_t> ownedBuffer;
    uint64_t blockSize;
    uint64_t total;
    uint64_t blockIndex;
    uint64_t position;
    int32_t fd;
    KaTmpName path;
    int32_t borrowed;

private:
    friend class KaTmpFileSink;
    bool spilled() const noexcept { return total > blockSize; }
    KaStatus load(uint64_t block) noexcept;
    // seek and readWindow of a stream that went to the file.
    [[nodiscard]] KaTmpReach seekSpilled(uint64_t offset) noexcept;
    [[nodiscard]] KaTmpReach readWindowSpilled(const uint8_t** window, uint64_t n, uint64_t* length,
                                               int32_t* more) noexcept;
    // The block the buffer holds; all ones for none.
    uint64_t loadedBlock;
};
