/*
 * Runs the script API's playable calls on the engine's graph. A handle names a node and a version;
 * most calls pass it through Checked, which yields the live playable or records an exception, and
 * then read or change that playable. Calls that alter the graph may also test permission flags,
 * and these refusals log an error instead of recording an exception. Cast and type queries get the
 * node and version separately and use OfNode. Exceptions are recorded rather than thrown, so each
 * body must return right after a failure.
 */
#include "Runtime/Export/PlayableBindings.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Director/Core/DirectorPlayer.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Export/PlayableValidityChecks.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // True means the check passed and the caller may go on; on false the exception is already
    // recorded.
    bool Record(const PlayableCheckResult& result, ScriptingExceptionRecord& exception) { return RecordPlayableCheck(result, exception); }

    // The playable of a node when the version still names it.
    Playable* OfNode(void* node, int version, ScriptingExceptionRecord& exception)
    {
        HNode* handleNode = static_cast<HNode*>(node);
        if (handleNode == nullptr)
            return exception.NullObject(), nullptr;
        // The script side passes the version as a signed int; the cast compares it as the unsigned
        // value the node stores, so large versions still match.
        return handleNode->version == static_cast<uint32_t>(version) ? handleNode->target : nullptr;
    }

    // The value of a checked playable, or the fallback when the check failed.
    template<class Result, class Read>
    Result ReadChecked(const HPlayable& handle, ScriptingExceptionRecord& exception, Result fallback, Read read)
    {
        Playable* playable = PlayableBindings::Checked(handle, exception);
        return playable != nullptr ? read(*playable) : fallback;
    }

    // A new script-made playable (of the class, or plain without one).
    Playable* NewPlayable(ScriptingClassPtr klass)
    {
        return KORVI_NEW(Playable, kMemDirector)(klass, kDirectorPlayerTypeScript);
    }

    // The playable of a port as scripts see it: the player marker is no playable.
    HPlayable HandleOf(Playable* connected)
    {
        return IsPlayable(connected) ? connected->Handle() : HPlayable::Null;
    }
}

namespace PlayableBindings
{
    Playable* Checked(const HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        // Reading node and target without a null test relies on the check having refused handles
        // that have no live node.
        return Record(CheckPlayableValidity(handle), exception) ? handle.node->target : nullptr;
    }

    // Records nothing for a bad handle, so scripts can use it to test one before making calls that
    // raise.
    bool IsValid(HPlayable& playable, ScriptingExceptionRecord&)
    {
        return playable.IsValid();
    }

    // The playable is made first and its handle is given to FinishConstruction along with the
    // script object, so the script constructor already sees a valid handle. A null type, or one
    // without a class, is refused before anything is allocated.
    ScriptingObjectPtr InternalCreate(ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
        if (klass == nullptr)
            return exception.NullObject(), nullptr;
        Playable* playable = NewPlayable(klass);
        return DirectorManager::FinishConstruction(playable->GetScriptObject(), playable->Handle());
    }

    // The flags store what is forbidden, so a clear bit means allowed and a playable with no flags
    // set allows everything. A failed check answers false, as does a set bit; only the recorded
    // exception tells them apart. The next two queries work the same way.
    bool CanChangeInputs(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, false, [](const Playable& p) { return (p.GetPermissionFlags() & Playable::kCannotChangeInputs) == 0; });
    }

    bool CanSetWeights(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, false, [](const Playable& p) { return (p.GetPermissionFlags() & Playable::kCannotSetWeights) == 0; });
    }

    bool CanDestroy(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, false, [](const Playable& p) { return (p.GetPermissionFlags() & Playable::kCannotDestroy) == 0; });
    }

    int GetPlayState(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, 0, [](const Playable& p) { return p.GetPlayState(); });
    }

    void SetPlayState(HPlayable& handle, int state, ScriptingExceptionRecord& exception)
    {
        // Any value other than kPlayStatePaused becomes playing, so an unknown number from a
        // script does not reach the playable as a state.
        if (Playable* playable = Checked(handle, exception))
            playable->SetPlayState(state == kPlayStatePaused ? kPlayStatePaused : kPlayStatePlaying);
    }

    double GetTime(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, 0.0, [](const Playable& p) { return p.GetTime(); });
    }

    void SetTime(HPlayable& handle, double time, ScriptingExceptionRecord& exception)
    {
        if (Playable* playable = Checked(handle, exception))
            playable->SetTime(time);
    }

    double GetDuration(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, 0.0, [](const Playable& p) { return p.GetDuration(); });
    }

    void SetDuration(HPlayable& handle, double duration, ScriptingExceptionRecord& exception)
    {
        if (Playable* playable = Checked(handle, exception))
            playable->SetDuration(duration);
    }

    int GetInputCount(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, 0, [](const Playable& p) { return p.GetInputCount(); });
    }

    int GetOutputCount(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadChecked(handle, exception, 0, [](const Playable& p) { return p.GetOutputCount(); });
    }

    void GetInput(HPlayable& handle, int index, HPlayable& input, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        // The output is written even when the check failed, so the caller is not left with
        // whatever handle the variable held before.
        input = HandleOf(playable != nullptr ? playable->GetInputConnection(index) : nullptr);
    }

    void GetOutput(HPlayable& handle, int index, HPlayable& output, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        output = HandleOf(playable != nullptr ? playable->GetOutputConnection(index) : nullptr);
    }

    // The permission test comes after the handle check because the flags live on the playable. A
    // refusal logs an error and leaves the weight as it was; to the script the call simply
    // returns.
    void SetInputWeightFromIndex(HPlayable& handle, int index, float weight, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        if (playable == nullptr)
            return;
        if (playable->GetPermissionFlags() & Playable::kCannotSetWeights)
        {
            ErrorString("Cannot change weights on playables where canSetWeights is false.");
            return;
        }
        playable->SetInputWeight(index, weight);
    }

    void SetInputWeight(HPlayable& handle, HPlayable& input, float weight, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        // The mixer handle is checked first, so when both are bad the exception is about the
        // mixer. A null input is refused here, unlike in Connect, because there is no slot to look
        // up for it.
        if (playable == nullptr || !Record(CheckParameterValidity(input, false), exception))
            return;
        const int index = playable->IndexOfInput(input.node->target);
        // An input that is valid but not connected to this playable gives a negative index and is
        // ignored without an error.
        if (index >= 0)
            playable->SetInputWeight(index, weight);
    }

    float GetInputWeight(HPlayable& handle, int index, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        return playable != nullptr ? playable->GetInputWeight(index) : 0.0f;
    }

    // The handle is purely an output: its old value is overwritten unchecked, so a default-made
    // handle may be passed in.
    void CreateGenericMixer(HPlayable& handle, ScriptingExceptionRecord&)
    {
        handle = NewPlayable(GetCoreScriptingClasses().genericMixerPlayable)->Handle();
    }

    // Checks run in the order node, type, relation. A stale version returns null with no
    // exception, while a missing type or an unrelated class records one.
    ScriptingObjectPtr CastTo(ScriptingObjectPtr type, void* node, int version, ScriptingExceptionRecord& exception)
    {
        Playable* playable = OfNode(node, version, exception);
        if (playable == nullptr)
            return nullptr;
        ScriptingClassPtr klass = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
        if (klass == nullptr)
            return exception.NullObject(), nullptr;
        // A script class casts to any of its bases, not only to itself.
        ScriptingClassPtr own = playable->GetScriptObject() != nullptr ? playable->GetType() : nullptr;
        // A playable without a script object has no class to compare and fails like an unrelated
        // type.
        if (own == nullptr || !scripting_class_is_subclass_of(own, klass))
            return exception.InvalidCast("Invalid cast between unrelated Playable types"), nullptr;
        // The result is a new script object over the same playable, built as the requested class;
        // the playable itself is not copied.
        return DirectorManager::FinishConstruction(scripting_object_new(klass), playable->Handle());
    }

    ScriptingObjectPtr GetTypeOf(void* node, int version, ScriptingExceptionRecord& exception)
    {
        Playable* playable = OfNode(node, version, exception);
        return playable != nullptr ? playable->GetTypeInstance() : nullptr;
    }

    // Scheduling leaves the memory in place until DestroyPendingPlayables runs, so the node can
    // still be used below. Since the version changes here, a second Destroy through any copy of
    // the handle fails the check and cannot schedule it again.
    void Destroy(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        if (playable == nullptr)
            return;
        if (playable->GetPermissionFlags() & Playable::kCannotDestroy)
        {
            ErrorString("Cannot destroy playables where canDestroy is false.");
            return;
        }
        playable->ScheduleForDestruction();
        // Every handle taken so far turns invalid now, not only once the
        // playable is released at the next stage.
        handle.node->version++;
    }

    // The destination is checked before the source, and only its permission counts, since its
    // inputs are what change. A null source is allowed through the argument check, but a deleted
    // one is refused.
    bool Connect(HPlayable& source, HPlayable& destination, int sourceOutputIndex, int destinationInputIndex, ScriptingExceptionRecord& exception)
    {
        Playable* target = Checked(destination, exception);
        if (target == nullptr || !Record(CheckParameterValidity(source, true), exception))
            return false;
        if (target->GetPermissionFlags() & Playable::kCannotChangeInputs)
        {
            ErrorString("Cannot change inputs on playables where canChangeInputs is false.");
            return false;
        }
        // The null source has no node, so it is passed on as a null playable instead of being
        // dereferenced.
        return Playable::Connect(source.node != nullptr ? source.node->target : nullptr, target, sourceOutputIndex, destinationInputIndex);
    }

    void Disconnect(HPlayable& handle, int inputIndex, ScriptingExceptionRecord& exception)
    {
        Playable* playable = Checked(handle, exception);
        if (playable == nullptr)
            return;
        if (playable->GetPermissionFlags() & Playable::kCannotChangeInputs)
        {
            ErrorString("Cannot change inputs on playables where canChangeInputs is false.");
            return;
        }
        // The index goes through as given; one without a connection is logged by
        // Playable::Disconnect and changes nothing.
        Playable::Disconnect(playable, inputIndex);
    }

    void SetDeleteOnDisconnect(HPlayable& handle, bool value, ScriptingExceptionRecord& exception)
    {
        if (Playable* playable = Checked(handle, exception))
            Playable::SetPlayableDeleteOnDisconnect(playable, value);
    }

    void PlayStruct(ScriptingObjectOfType<DirectorPlayer> self, HPlayable& playable, ScriptingExceptionRecord& exception)
    {
        // This call tests validity directly instead of using Checked, so a never-made, a null and
        // a deleted handle all raise the same message.
        if (!playable.IsValid())
        {
            exception.InvalidOperation("the Playable you are attempting to play is invalid");
            return;
        }
        DirectorPlayer* player = self.GetPtr();
        if (player == nullptr)
        {
            exception.NullObject();
            return;
        }
        player->Play(playable.node->target, nullptr);
    }
}
