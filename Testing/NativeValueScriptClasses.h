#pragma once
// The native side of the engine assembly's curve, gradient, edge-offset and
// style classes for programs that run script fields without the script API's
// bindings (tests, the benchmark, the fuzz target): their constructor makes
// the native value, their finalizer frees it.
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

namespace NativeValueScriptClasses
{
template<class V>
void Init(ScriptingObjectPtr self) { Scripting::SetCachedPtrOnScriptingWrapper(self, new V()); }
template<class V>
void Cleanup(ScriptingObjectPtr self)
{
    delete static_cast<V*>(Scripting::GetCachedPtrFromScriptingWrapper(self));
    Scripting::SetCachedPtrOnScriptingWrapper(self, nullptr);
}

inline void Register()
{
    static bool s_Registered = false;
    if (s_Registered)
        return;
    s_Registered = true;
    scripting_add_internal_call("KorviEngine.AnimationCurve::Init", reinterpret_cast<const void*>(&Init<AnimationCurve>));
    scripting_add_internal_call("KorviEngine.AnimationCurve::Cleanup", reinterpret_cast<const void*>(&Cleanup<AnimationCurve>));
    scripting_add_internal_call("KorviEngine.Gradient::Init", reinterpret_cast<const void*>(&Init<GradientNEW>));
    scripting_add_internal_call("KorviEngine.Gradient::Cleanup", reinterpret_cast<const void*>(&Cleanup<GradientNEW>));
    scripting_add_internal_call("KorviEngine.RectOffset::Init", reinterpret_cast<const void*>(&Init<RectOffset>));
    scripting_add_internal_call("KorviEngine.RectOffset::Cleanup", reinterpret_cast<const void*>(&Cleanup<RectOffset>));
    scripting_add_internal_call("KorviEngine.GUIStyle::Init", reinterpret_cast<const void*>(&Init<GUIStyle>));
    scripting_add_internal_call("KorviEngine.GUIStyle::Cleanup", reinterpret_cast<const void*>(&Cleanup<GUIStyle>));
}
}
