// BaseParamProgress: how far a statement's execution got through its
// parameters: the markers of its text, the parameter row being sent and the
// parameter SQLParamData and SQLPutData work on. Part of BaseStatement; the
// execute core, the parameter functions and the multi-row insert read it.
#pragma once
#include <cstdint>

struct BaseParamProgress {
    // Rows of the parameter array handed over in the current execution, and
    // the row being sent.
    int64_t paramRowsDone = 0;
    int64_t currentParamRow = 0;
    // The markers of the prepared text, counted with the return value of a
    // procedure call that has one.
    uint16_t markerCount = 0;
    bool returnValueParam = false;
    // An input-output binding was executed as input: its output is NULL.
    bool nullOutputParams = false;
    // The parameter SQLParamData and SQLPutData work on (counted with the
    // return value), and the room of what SQLPutData collected for it.
    uint16_t needDataParam = 0;
    int64_t putDataCapacity = 0;
};
