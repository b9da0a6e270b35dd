// The end of an execution: the steps the statement's close, reset and
// cancel take through it.
#include "odbc/statement/baseexecution.h"

#include "odbc/desc/basedesc.h"
#include "odbc/statement/basestmt.h"

void BaseExecution::end(BaseStatement& stmt) noexcept
{
    const BaseStmtState state = stmt.statementState();
    if (state >= BaseStmtState::executed || state == BaseStmtState::needData || state == BaseStmtState::mustPutData ||
        state == BaseStmtState::puttingData)
        stmt.setExecState(stmt.statementText.executionMode() == kBaseExecPrepared ? BaseStmtState::prepared
                                                                                  : BaseStmtState::allocated);
}

void BaseExecution::dropCollectedValues(BaseStatement& stmt) noexcept
{
    if (stmt.ipd != nullptr)
        for (int64_t i = 1; i <= stmt.ipd->count(); ++i)
            if (auto* r = dynamic_cast<BaseIXDRecord*>(stmt.ipd->record(i)); r != nullptr)
                r->dataAtExec.drop();
    paramProgress_.putDataBufferFreed();
}

void BaseExecution::forgetText() noexcept
{
    paramProgress_.forgetMarkers();
    insertBatches_.reset();
}
