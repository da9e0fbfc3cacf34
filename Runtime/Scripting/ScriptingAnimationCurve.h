#pragma once
// A curve or gradient handed to scripts: a new managed AnimationCurve or
// Gradient (the core table's class, made without running its constructor)
// whose native-pointer field owns a copy of the given value, freed by the
// managed object's finalizer as every script-made one is. Main thread; null
// before the engine assembly is loaded.
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Scripting/ScriptingTypes.h"

ScriptingObjectPtr NewScriptingAnimationCurve(const AnimationCurve& curve);
ScriptingObjectPtr NewScriptingGradient(const GradientNEW& gradient);
