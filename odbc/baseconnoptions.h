// The option values a physical connection reads at each connect (from the
// connection string, the profile, odbc.ini and the defaults), grouped by
// what they set; BaseConnection embeds them as `options`, and the keyword
// tables of odbc/baseoptions.cpp fill them.
#pragma once
#include <cstdint>

#include "foundation/kaowner.h"

// TLS: the encryption method, the protocols and their fallback, the
// certificate checks, the random seed, and the files and libraries of the
// TLS layer (8-bit, owned).
struct BaseTlsOptions {
    uint32_t encryptionMethod = 0;
    uint32_t allowedEncryptionMethods = 0;  // bit n allows method n
    uint32_t tlsProtocols = 0;
    uint32_t tlsFallbackProtocols = 0;
    uint32_t tlsFlags = 0;
    uint16_t seedBeforeConnect = 0;
    uint16_t validateServerCertificate = 0;
    RamWipedText allowedOpenSSLVersions;
    // Set when CryptoProtocolVersion was given: only then may a refused
    // protocol fall back to an older one.
    bool cryptoProtocolExplicit = false;
    RamWipedText cipherList;
    bool tlsTunnel = false;
    RamWipedText prngSeedFile;
    int64_t prngMaxBytes = 0;
    uint16_t prngSeedSource = 0;
    RamWipedText trustStore;
    RamWipedText trustStorePassword;
    RamWipedText keyStore;
    RamWipedText keyStorePassword;
    RamWipedText keyPassword;
    RamWipedText hostNameInCertificate;
    RamWipedText sslLibName;
    RamWipedText cryptoLibName;
};

// The bulk load and export: the delimiters of the data file, the batches
// and buffers, and the thresholds and tolerances.
struct BaseBulkOptions {
    uint16_t bulkFieldDelimiter = ',';
    uint16_t bulkRecordDelimiter = 0;
    uint64_t bulkLoadBatchSize = 1024;
    uint32_t enableBulkLoad = 0;
    uint64_t bulkLoadThreshold = 0;
    uint64_t bulkLoadReadBufferSize = 2048;
    uint64_t bulkLoadWriteBufferSize = 256;
    uint32_t bulkLoadProtocol = 0;
    int64_t bulkBinaryThreshold = 32 * 1024;
    int64_t bulkCharacterThreshold = -1;
    int64_t bulkLoadErrorTolerance = 0;
    int64_t bulkLoadWarningTolerance = -1;
};

// Packet logging (ENABLEPACKETLOGGING) and its writer's settings: the
// memory buffer and file sizes in KB, the files kept, the flush mode and
// the file-name prefix (8-bit, owned).
struct BasePacketLogOptions {
    uint16_t packetLogging = 0;
    uint32_t packetLoggingOptions = 0;
    uint64_t packetLoggingMode = 0;
    uint64_t packetLoggingMemBuffSize = 0;
    uint64_t packetLoggingMaxFileSize = 0;
    uint64_t packetLoggingMaxNumFiles = 0;
    uint64_t packetLoggingFlush = 0;
    RamWipedText packetLoggingFilePrefix;
};

// The HTTP proxy the connection tunnels through (ProxyMode 1); the texts
// are 8-bit and owned.
struct BaseProxyOptions {
    uint32_t proxyMode = 0;
    RamWipedText proxyHost;
    uint32_t proxyPort = 0;
    RamWipedText proxyUser;
    RamWipedText proxyPassword;
};

// Cursors: what each cursor type does itself (low bits) and what the
// framework emulates (high bits), set when the connect completes; the
// emulation the framework offers; the static-cursor emulation and what a
// static cursor keeps of a long column.
struct BaseCursorOptions {
    uint64_t keysetCursorOps = 0;
    uint64_t dynamicCursorOps = 0;
    uint64_t staticCursorOps = 0;
    uint64_t forwardCursorOps = 0;
    uint64_t emulatedCursorAttrs = 0x1FE40;
    bool staticCursorEmulation = false;
    bool disableStaticCursorEmulation = false;
    bool staticToKeyset = false;
    uint64_t staticCursorLongColBuffLen = 0;
};

struct BaseConnectionOptions {
    BaseTlsOptions tls;
    BaseBulkOptions bulk;
    BasePacketLogOptions packetLog;
    BaseProxyOptions proxy;
    BaseCursorOptions cursor;
};
