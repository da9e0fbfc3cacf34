/*
 * Wraps a native curve or gradient in a new managed object, taking the class from the core table
 * and leaving the copying to ScriptingNativeValue.
 */
#include "Runtime/Scripting/ScriptingAnimationCurve.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"

ScriptingObjectPtr NewScriptingAnimationCurve(const AnimationCurve& curve)
{
    return ScriptingNativeValue::NewOwningCopy(GetCoreScriptingClasses().animationCurve, curve);
}

ScriptingObjectPtr NewScriptingGradient(const GradientNEW& gradient)
{
    return ScriptingNativeValue::NewOwningCopy(GetCoreScriptingClasses().gradient, gradient);
}
