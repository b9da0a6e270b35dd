// The HTTP client of the physical connection's proxy tunnel: libcurl, loaded
// at run time, connects to the proxy and asks it with CONNECT for a tunnel to
// the server; the open tunnel is then a byte stream. The driver registers
// kaCurlMakeTunnel as the connection's tunnel client maker; no connection
// opens a tunnel yet (see kacurltunnel.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/connection/basetunnel.h"
#include "transport/kacurl.h"

class KaError;

class KaCurlTunnel : public BaseTunnelClient {
public:
    KaCurlTunnel() noexcept = default;
    ~KaCurlTunnel() override;
    KaCurlTunnel(const KaCurlTunnel&) = delete;
    KaCurlTunnel& operator=(const KaCurlTunnel&) = delete;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    KaStatus setProxy(const char* host, uint32_t port, uint32_t mode, int32_t authenticate, const char* user,
                      const char* password) noexcept override;
    KaStatus setServer(const char* host, const char* port) noexcept override;
    KaStatus applyTunnelOptions() noexcept override;
    KaStatus connectTunnel(int64_t timeoutSeconds) noexcept override;

    // Bytes through the open tunnel, waiting at most timeoutMs for the
    // socket; *done says how many.
    KaStatus send(const void* data, size_t length, size_t* done, int32_t timeoutMs) noexcept;
    KaStatus receive(void* buffer, size_t size, size_t* done, int32_t timeoutMs) noexcept;

    KaCurlConnection client;
    RamPtr<char> proxyHost;
    uint32_t proxyPort = 0;
    uint32_t proxyMode = 0;
    int32_t authenticate = 0;
    // Held only until the transfer has its own copies (applyTunnelOptions),
    // then wiped.
    RamWipedText proxyUser;
    RamWipedText proxyPassword;
    RamPtr<char> serverHost;
    RamPtr<char> serverPort;
    // The user named in a refusal of the credentials, kept after the wipe.
    RamWipedText userForMessages;

private:
    void forgetCredentials() noexcept;
    // Posts the failure of a libcurl call; the returned record is the last.
    KaError* postCurlError(CURLcode code) noexcept;
    KaStatus waitSocket(int32_t forWrite, int32_t timeoutMs) noexcept;
};

// A tunnel client with libcurl loaded, or null after the diagnostic.
BaseTunnelClient* kaCurlMakeTunnel() noexcept;
