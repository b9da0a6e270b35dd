// The conversion settings a statement's values are converted under
// (odbc/statement/basestmt.cpp).
#pragma once
#include "convert/basecvt.h"

class BaseStatement;

// The settings of the statement's connection (defaults without a statement).
void baseConvertSettingsOf(const BaseStatement* stmt, BaseConvertSettings* out) noexcept;
