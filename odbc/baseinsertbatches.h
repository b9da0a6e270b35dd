// The multi-row insert batches of a statement's execution: whether the
// driver's builder gathers the parameter rows into batches, and how the
// batches sent so far went. Embedded in BaseStatement; the execute core and
// the builder (odbc/basemultirow.h) keep it.
#pragma once
#include <cstdint>

class BaseMultiRowInsert;

struct BaseInsertBatches {
    // While multiRowInsertMode is 1 the driver's builder (set by its
    // beginMultiRowInsert) gathers the rows into batches. insertBatchStart is
    // the first row of the batch being built; insertRowsCounted the rows the
    // sent batches affected; insertBatchFailed a batch (not a value) failed;
    // insertAnySucceeded some batch went through.
    int32_t multiRowInsertMode = 0;
    BaseMultiRowInsert* multiRowInsert = nullptr;
    int64_t insertBatchStart = 0;
    int64_t insertRowsCounted = 0;
    bool insertBatchFailed = false;
    bool insertAnySucceeded = false;

    // A new execution's batches: none sent yet.
    void startInsertBatches() noexcept
    {
        insertBatchStart = 0;
        insertRowsCounted = 0;
        insertBatchFailed = false;
        insertAnySucceeded = false;
    }
};
