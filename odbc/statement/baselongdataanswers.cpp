// The statement's answers to what its long-data state asks of it
// (odbc/result/baselongdataface.h): its pools, by the connection's threading
// model, its ICU converters and the end of a column descriptor that borrows
// records. A C type's terminator is answered by the value step that opens a
// stream (odbc/statement/basestream.cpp), which asks it once a piece.
#include <sql.h>
#include <sqlext.h>

#include "convert/basecvt.h"
#include "convert/datacvt.h"
#include "odbc/connection/baseconn.h"
#include "odbc/desc/basedesc.h"
#include "odbc/result/baselongdataface.h"
#include "odbc/statement/basestmt.h"
#include "platform/kastream.h"

KaDataSink* baseLongDataAcquireSink(BaseStatement& stmt, int kind) noexcept
{
    const bool shared = stmt.connection != nullptr && stmt.connection->threadModel != 0;
    return shared ? stmt.connection->acquireSink(kind) : stmt.pools.acquireSink(kind);
}

KaDataSource* baseLongDataAcquireSource(BaseStatement& stmt, int kind) noexcept
{
    const bool shared = stmt.connection != nullptr && stmt.connection->threadModel != 0;
    return shared ? stmt.connection->acquireSource(kind) : stmt.pools.acquireSource(kind);
}

void baseLongDataReturnConverter(BaseStatement& stmt, KaDataConverter* converter) noexcept
{
    stmt.pools.returnConverter(converter);
}

void baseLongDataReturnSource(BaseStatement& stmt, KaDataSource* source, int kind) noexcept
{
    stmt.pools.returnSource(source, kind);
}

void baseLongDataReturnSink(BaseStatement& stmt, KaDataSink* sink, int kind) noexcept
{
    stmt.pools.returnSink(sink, kind);
}

KaIcuCache* baseLongDataTextCache(BaseStatement& stmt) noexcept
{
    return stmt.charConversionContext();
}

void baseLongDataDeleteColumns(BaseDescriptor* shared) noexcept
{
    // The copy holds records it borrowed, which leave it before it goes.
    for (size_t i = 0; i < shared->records.count; ++i) {
        const auto* rec = static_cast<BaseRecord*>(shared->records.items[i]);
        if (i == 0 || (rec != nullptr && rec->recordBorrowed != 0))
            shared->records.items[i] = nullptr;
    }
    delete shared;
}
