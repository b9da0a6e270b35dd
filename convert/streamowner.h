// The owner of a data source or sink (platform/kastream.h) that holds a
// file or a block: it is released before it is destroyed. The converters,
// the bulk writer and the Hive readers and spool keep theirs in it.
#pragma once
#include <memory>

#include "platform/kastream.h"

struct KaReleasingDeleter {
    template <class T>
    void operator()(T* stream) const noexcept
    {
        stream->release();
        // The owner's own destruction of the stream it holds.
        delete stream;
    }
};
template <class T>
using KaReleasedPtr = std::unique_ptr<T, KaReleasingDeleter>;
