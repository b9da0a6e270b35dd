// BaseServerNames: the servers a connection's connect went through: the
// alternate-servers text of the connect, the server reached (keyword=value
// pairs) and the server's name as SQL_SERVER_NAME gives it under
// ServerNameBehavior. Embedded in BaseConnection; the server passes set
// them, the reconnect messages and SQLGetInfo read them.
#pragma once
#include <cstdint>
#include <utility>

#include "foundation/kaowner.h"

class BaseServerNames {
public:
    // The connect went through a list of alternate servers.
    bool listed() const noexcept { return alternates_ != nullptr && alternates_.get()[0] != 0; }
    const uint16_t* alternates() const noexcept { return alternates_.get(); }
    // The server reached; empty when none is known.
    const char* reached() const noexcept { return reached_ != nullptr ? reached_.get() : ""; }
    // The list and the server reached of a connect (either may be null).
    void keep(RamPtr<uint16_t> alternates, RamPtr<char> reached) noexcept
    {
        alternates_ = std::move(alternates);
        reached_ = std::move(reached);
    }
    void forget() noexcept
    {
        alternates_.reset();
        reached_.reset();
    }

    // SQL_SERVER_NAME under ServerNameBehavior, or null.
    const uint16_t* serverText() const noexcept { return serverText_.get(); }
    void keepServerText(RamPtr<uint16_t> text) noexcept { serverText_ = std::move(text); }

private:
    RamPtr<uint16_t> alternates_;
    RamPtr<char> reached_;
    RamPtr<uint16_t> serverText_;
};
