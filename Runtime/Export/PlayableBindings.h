#pragma once
// The hand-written bodies of the script API's playable and director-player
// calls. Every call that takes a handle runs the handle check (and the
// argument check for a handle argument) first, so the graph only ever sees
// live playables; a failed check records its exception and changes nothing.
// Main thread (the thunks check). A body never raises.
#include "Runtime/Director/Core/HPlayable.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class DirectorPlayer;

namespace PlayableBindings
{
    // The playable behind a handle that passes the check, else null (recorded).
    class Playable* Checked(const HPlayable& handle, ScriptingExceptionRecord& exception);

    bool IsValid(HPlayable& playable, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr InternalCreate(ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    bool CanChangeInputs(HPlayable& playable, ScriptingExceptionRecord& exception);
    bool CanSetWeights(HPlayable& playable, ScriptingExceptionRecord& exception);
    bool CanDestroy(HPlayable& playable, ScriptingExceptionRecord& exception);
    int GetPlayState(HPlayable& playable, ScriptingExceptionRecord& exception);
    void SetPlayState(HPlayable& playable, int state, ScriptingExceptionRecord& exception);
    double GetTime(HPlayable& playable, ScriptingExceptionRecord& exception);
    void SetTime(HPlayable& playable, double time, ScriptingExceptionRecord& exception);
    double GetDuration(HPlayable& playable, ScriptingExceptionRecord& exception);
    void SetDuration(HPlayable& playable, double duration, ScriptingExceptionRecord& exception);
    int GetInputCount(HPlayable& playable, ScriptingExceptionRecord& exception);
    int GetOutputCount(HPlayable& playable, ScriptingExceptionRecord& exception);
    // A failed check, an index out of range or an empty slot writes the null handle.
    void GetInput(HPlayable& playable, int index, HPlayable& input, ScriptingExceptionRecord& exception);
    void GetOutput(HPlayable& playable, int index, HPlayable& output, ScriptingExceptionRecord& exception);
    void SetInputWeightFromIndex(HPlayable& playable, int index, float weight, ScriptingExceptionRecord& exception);
    void SetInputWeight(HPlayable& playable, HPlayable& input, float weight, ScriptingExceptionRecord& exception);
    float GetInputWeight(HPlayable& playable, int index, ScriptingExceptionRecord& exception);
    void CreateGenericMixer(HPlayable& playable, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr CastTo(ScriptingObjectPtr type, void* node, int version, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetTypeOf(void* node, int version, ScriptingExceptionRecord& exception);
    void Destroy(HPlayable& playable, ScriptingExceptionRecord& exception);
    bool Connect(HPlayable& source, HPlayable& destination, int sourceOutputIndex, int destinationInputIndex, ScriptingExceptionRecord& exception);
    void Disconnect(HPlayable& playable, int inputIndex, ScriptingExceptionRecord& exception);
    // Checked like every other handle call, so a stale handle never writes
    // into a playable that is being destroyed.
    void SetDeleteOnDisconnect(HPlayable& playable, bool value, ScriptingExceptionRecord& exception);

    // The handle is checked before the receiver is unwrapped.
    void PlayStruct(ScriptingObjectOfType<DirectorPlayer> self, HPlayable& playable, ScriptingExceptionRecord& exception);
}
