// The end of a SetPos call's wait.
#include "odbc/result/basesetposcall.h"

#include <utility>

void BaseSetPosCall::dropSetPosWork(BaseStatement& stmt) noexcept
{
    baseSetPosDropWaiting(stmt, setPosDataAtExec ? setPosColumn : 0, std::exchange(setPosWork, nullptr));
    setPosPending = 0;
    setPosDataAtExec = false;
}
