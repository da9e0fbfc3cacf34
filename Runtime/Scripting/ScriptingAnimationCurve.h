#pragma once
// A curve handed to scripts: a new managed AnimationCurve (the core table's
// class, made without running its constructor) whose native-pointer field
// owns a copy of the given curve, freed by the managed curve's finalizer as
// every script-made curve is. Main thread; null before the engine assembly
// is loaded.
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Scripting/ScriptingTypes.h"

ScriptingObjectPtr NewScriptingAnimationCurve(const AnimationCurve& curve);
