#include "Runtime/Scripting/ScriptingAnimationCurve.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

ScriptingObjectPtr NewScriptingAnimationCurve(const AnimationCurve& curve)
{
    ScriptingClassPtr klass = GetCoreScriptingClasses().animationCurve;
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = scripting_object_new(klass);
    if (managed == nullptr)
        return nullptr;
    // The label the managed curve's own Init and Cleanup use.
    AnimationCurve* copy = KORVI_NEW(AnimationCurve, kMemScriptingNativeRuntime)(curve);
    ExchangeScriptHandlePointer(managed, copy);
    return managed;
}
