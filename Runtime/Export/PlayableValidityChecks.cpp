/*
 * Turns the result of a playable check into a managed exception at once, for callers that do not
 * work with an exception record. Both entry points run the check and hand its result to Raise,
 * which returns true only for a pass.
 */
#include "Runtime/Export/PlayableValidityChecks.h"
#include "Runtime/Scripting/ScriptingExceptions.h"

namespace
{
    bool Raise(const PlayableCheckResult& result)
    {
        switch (result.failure)
        {
            case kPlayableCheckPassed:
                return true;
            case kPlayableCheckInvalidOperation:
                // The failing cases have no break and rely on the raise call not returning. The
                // message is passed as an argument to "%s", so a percent sign in it is printed as
                // it stands.
                Scripting::RaiseInvalidOperationException("%s", result.message);
            case kPlayableCheckNullReference:
                Scripting::RaiseNullException("%s", result.message);
            case kPlayableCheckArgument:
                Scripting::RaiseArgumentException("%s", result.message);
            case kPlayableCheckArgumentNull:
                Scripting::RaiseManagedException("System", "ArgumentNullException", "%s", result.message);
        }
        return false;
    }
}

bool PlayableValidityChecks(const HPlayable& handle) { return Raise(CheckPlayableValidity(handle)); }
bool ParameterValidityChecks(const HPlayable& handle, bool allowNull) { return Raise(CheckParameterValidity(handle, allowNull)); }
