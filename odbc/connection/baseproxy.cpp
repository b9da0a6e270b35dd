// The physical connection's HTTP CONNECT tunnel through the proxy its
// options name, with an HTTP client made on first use by the maker the
// transport layer registers. No connection opens a tunnel: only the tests
// run openProxyTunnel (docs/architecture.md, "Components no entry point
// reaches"). Kept for a server reached through an HTTP proxy.
#include <atomic>

#include "foundation/kaowner.h"
#include "foundation/kastringw.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "odbc/connection/baseconn.h"
#include "odbc/core/baseerr.h"
#include "odbc/connection/basetunnel.h"

namespace {

std::atomic<BaseTunnelClientMaker> tunnelClientMaker{nullptr};

// How long the tunnel may take when the login time-out sets no limit.
constexpr int64_t kTunnelDefaultWaitSeconds = 60;

}  // namespace

BaseTunnelClient::~BaseTunnelClient() = default;

void baseSetTunnelClientMaker(BaseTunnelClientMaker maker) noexcept
{
    tunnelClientMaker.store(maker);
}

BaseTunnelClientMaker baseTunnelClientMaker() noexcept
{
    return tunnelClientMaker.load();
}

KaStatus BaseConnection::openProxyTunnel(const uint16_t* hostW, const uint16_t* portW) noexcept
{
    if (options().proxy.proxyMode == 0) {
        basePostErrorMsg(kBaseIdxGeneralError, MSG_PROXY_NOT_CONFIGURED);
        return KaStatus::failure();
    }
    if (httpClient == nullptr) {
        BaseTunnelClientMaker make = baseTunnelClientMaker();
        if (make == nullptr) {
            basePostErrorMsg(kBaseIdxGeneralError, MSG_PROXY_CLIENT_UNAVAILABLE);
            return KaStatus::failure();
        }
        httpClient.reset(make());
        if (httpClient == nullptr)
            return KaStatus::failure();
    }
    if (httpClient
            ->setProxy(options().proxy.proxyHost.get(), options().proxy.proxyPort, options().proxy.proxyMode, 1,
                       options().proxy.proxyUser.get(), options().proxy.proxyPassword.get())
            .failed())
        return KaStatus::failure();
    const RamWipedText host(strDupUtf8W(hostW));
    const RamWipedText port(host != nullptr ? strDupUtf8W(portW) : nullptr);
    if (host == nullptr || port == nullptr) {
        basePostError(kBaseIdxGeneralError)->appendText(" UTF16 to UTF8 failed");
        return KaStatus::failure();
    }
    const int64_t wait = loginTimeout > 0 ? loginTimeout : kTunnelDefaultWaitSeconds;
    return KaStatus::failureIf(httpClient->setServer(host.get(), port.get()).failed() ||
                               httpClient->applyTunnelOptions().failed() || httpClient->connectTunnel(wait).failed());
}
