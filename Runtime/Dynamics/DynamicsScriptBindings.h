#pragma once
// The hand-written bodies of the 3D physics script API (the generated
// thunks of artifacts/generated/common/modules/DynamicsBindings.table make
// the main-thread check and call them), and the managed form of a
// collision record that collision messages hand to scripts.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

struct Collision;

namespace DynamicsScriptBindings
{
    // The collider with the instance ID as its managed object; null for 0,
    // a destroyed object or one that is no collider.
    ScriptingObjectPtr ColliderFromInstanceId(int instanceID, ScriptingExceptionRecord& exception);
}

// The managed "Collision" of the record, seen from the side its side flag
// names: the partner's body and collider, the impulse, the relative
// velocity (negated for side 0) and one "ContactPoint" per recorded point
// (normal negated for side 1; this side's collider first). Null for a null
// record or when the engine assembly lacks the classes.
ScriptingObjectPtr ConvertContactToMono(const Collision* collision);
