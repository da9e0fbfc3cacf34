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

PlayableCheckResult CheckPlayableValidity(const HPlayable& handle)
{
    if (handle.version == 0)
        return {kPlayableCheckInvalidOperation,
                "This playable is invalid. To create a valid playable, please use the Create method for your playable type"};
    if (handle.node == nullptr)
        return {kPlayableCheckNullReference,
                "This playable is null. Call IsValid() on playables to verify that they are valid before calling methods on them."};
    if (!handle.IsValid())
        return {kPlayableCheckInvalidOperation, "This playable is invalid. It may have been deleted."};
    return {kPlayableCheckPassed, nullptr};
}

PlayableCheckResult CheckParameterValidity(const HPlayable& handle, bool allowNull)
{
    if (handle.version == 0)
        return {kPlayableCheckArgument,
                "The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method"};
    if (handle.node == nullptr)
    {
        if (allowNull)
            return {kPlayableCheckPassed, nullptr};
        return {kPlayableCheckArgumentNull,
                "The playable passed as an argument is null. Call IsValid() on playables to verify that they are valid before you use them."};
    }
    if (!handle.IsValid())
        return {kPlayableCheckInvalidOperation, "The playable passed as an argument is invalid. It may have been deleted."};
    return {kPlayableCheckPassed, nullptr};
}

bool PlayableValidityChecks(const HPlayable& handle) { return Raise(CheckPlayableValidity(handle)); }
bool ParameterValidityChecks(const HPlayable& handle, bool allowNull) { return Raise(CheckParameterValidity(handle, allowNull)); }
