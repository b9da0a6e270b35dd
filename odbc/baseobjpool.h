// The kinds and the depth of the pools of sinks, sources and converters that
// the physical connection and each statement keep (odbc/baseobjpool.cpp). A
// statement hands an object back to its connection's pool of the same kind,
// so both are sized by these.
#pragma once

// Kinds of pooled sinks and sources (they share one numbering) and of
// pooled converters; kinds at or above these are never pooled.
constexpr int kBaseStreamKinds = 5;
constexpr int kBaseConverterKinds = 7;
// Objects kept per kind.
constexpr int kBasePoolDepth = 256;
