// A statement a connection or a test made (KaExpected of its owner), handed
// to the test's own keeping as the plain pointer the framework's handles use.
#pragma once
#include <memory>

#include "foundation/kaexpected.h"
#include "odbc/core/basestmtlife.h"
#include "odbc/statement/basestmt.h"

namespace katest {

// *out the made statement (null when the making failed); whether it was made.
template <class S>
bool take(KaExpected<BaseStatementOwner> made, S** out) noexcept
{
    *out = made.ok() ? static_cast<S*>(made->release()) : nullptr;
    return made.ok();
}

}  // namespace katest
