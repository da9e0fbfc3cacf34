/*
 * Sorts a playable handle into passed or a kind of failure, then turns a failure into a script
 * exception. Both checks look at the version, then the node, then IsValid, and differ in the
 * exceptions they name and in whether a null node may pass. The messages are string literals, so a
 * result can be copied and kept without owning anything.
 */
#include "Runtime/Director/Core/PlayableHandleChecks.h"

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
        // Excuses a null node only: version 3 with a null node passes, while version 0 has already
        // failed above whatever allowNull says.
        if (allowNull)
            return {kPlayableCheckPassed, nullptr};
        return {kPlayableCheckArgumentNull,
                "The playable passed as an argument is null. Call IsValid() on playables to verify that they are valid before you use them."};
    }
    if (!handle.IsValid())
        return {kPlayableCheckInvalidOperation, "The playable passed as an argument is invalid. It may have been deleted."};
    return {kPlayableCheckPassed, nullptr};
}

bool RecordPlayableCheck(const PlayableCheckResult& result, ScriptingExceptionRecord& exception)
{
    switch (result.failure)
    {
        case kPlayableCheckPassed: return true;
        // The text goes through "%s" so that a percent sign in a message is not read as a format.
        case kPlayableCheckInvalidOperation: return exception.InvalidOperation("%s", result.message);
        case kPlayableCheckNullReference: return exception.Null("%s", result.message);
        case kPlayableCheckArgument: return exception.Argument("%s", result.message);
        case kPlayableCheckArgumentNull: return exception.ArgumentNull(result.message);
    }
    return false;
}
