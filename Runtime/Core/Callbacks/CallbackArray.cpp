/*
 * Keeps the log call for a full array out of the template header.
 */
#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Utilities/LogAssert.h"

void ReportCallbackRegistrationFailed()
{
    DebugStringToFile("Callback registration failed. Increase kMaxCallback.", 0, __FILE__, __LINE__, kError | kFatal);
}
