// What a driver offers beyond the framework's defaults
// (BaseConnection::offers): the statement calls, the parameter and
// long-data paths and the option reading ask it.
#pragma once
#include <cstdint>

// A plain record the driver's constructor fills once; the framework only
// reads it.
struct BaseConnCapabilities {
    // What the driver does with parameters: output parameters and a return
    // value at all; long values handed to it in pieces instead of whole;
    // data beyond a binding's size an error for ODBC 2 applications too.
    bool outputParamsSupported = true;
    bool returnValueSupported = true;
    bool streamsLongData = false;
    bool truncationIsError = false;
    // Which result columns SQLGetData reads through a streaming converter
    // (character and binary types, or only the long ones), and whether a
    // value whose converted length the converter cannot know is spooled
    // first so that every piece reports the true remaining length (2).
    bool streamCharColumns = false;
    bool streamLongColumns = false;
    int32_t longDataMode = 0;
    // The driver asks for numeric literals of select lists to be aliased
    // (odbc/statement/basealias.h).
    bool numericLiteralAliasing = false;
    bool failoverSupported = false;      // the driver reads the failover options
    bool queryTimeoutSupported = false;  // the driver reads the query time-outs
    // Its own statement attribute -2, asynchronous execution.
    bool driverStmtAttrOffered = false;
    uint32_t asyncMask = 0;
    bool asyncSupported = false;
    // Both bits set: the driver cannot simulate cursors.
    uint32_t cursorSimulation = 0;
};
