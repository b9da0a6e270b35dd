// What the long-data state asks of the statement it stands in: the pools
// its streaming converter, spools and stage sinks go back to and come from,
// the ICU converters a cut piece is trimmed with, a C type's terminator,
// and the end of a column descriptor that borrows records. The statement answers (odbc/statement/baselongdataanswers.cpp;
// the terminator odbc/statement/basestream.cpp, whose value step asks it once
// a piece), so that odbc/result/baselongdata.cpp needs nothing else of it.
#pragma once
#include <cstdint>

class BaseDescriptor;
class BaseStatement;
class KaDataConverter;
class KaDataSink;
class KaDataSource;
class KaIcuCache;

// Bytes of a C type's terminator in a character buffer.
int64_t baseTerminatorBytes(const BaseStatement& stmt, int16_t cType) noexcept;
// A sink or source of a kind from the pools the statement's connection's
// threading model picks: the connection's when it shares them, else the
// statement's; null after the diagnostic.
KaDataSink* baseLongDataAcquireSink(BaseStatement& stmt, int kind) noexcept;
KaDataSource* baseLongDataAcquireSource(BaseStatement& stmt, int kind) noexcept;
// A converter, source or sink back to the pool it came from by the same
// rule; a converter hands its own parts back unless their holder keeps them.
void baseLongDataReturnConverter(BaseStatement& stmt, KaDataConverter* converter) noexcept;
void baseLongDataReturnSource(BaseStatement& stmt, KaDataSource* source, int kind) noexcept;
void baseLongDataReturnSink(BaseStatement& stmt, KaDataSink* sink, int kind) noexcept;
// The ICU converters the statement's text conversions borrow.
KaIcuCache* baseLongDataTextCache(BaseStatement& stmt) noexcept;
// Deletes shared without the records it borrows (record 0 and those marked
// borrowed).
void baseLongDataDeleteColumns(BaseDescriptor* shared) noexcept;
