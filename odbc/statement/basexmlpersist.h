// The hook through which the persistence layer writes a statement's result
// set as XML (statement attribute 1053, odbc/statement/basedriverattr.cpp).
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

class BaseStatement;

// The XML record-set writer of the persistence layer, which sits above the
// framework: persists stmt's open result set into path in mode; a failure
// is posted. Installed by the driver library at load time; returns the
// one installed before. Without one, attribute 1053 gives HYC00.
using BaseXmlPersister = KaStatus (*)(BaseStatement* stmt, const uint16_t* path, int32_t length, int32_t mode) noexcept;
BaseXmlPersister baseSetXmlPersister(BaseXmlPersister persister) noexcept;
