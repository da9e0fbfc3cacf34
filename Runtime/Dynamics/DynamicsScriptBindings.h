#pragma once
// The hand-written bodies of the 3D physics script API (the generated
// thunks of artifacts/generated/common/modules/DynamicsBindings.table make
// the main-thread check and call them), and the managed form of a
// collision record that collision messages hand to scripts.
#include "Runtime/Dynamics/RaycastHitRecord.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

#include <vector>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Collider;
struct Collision;
struct RaycastHit;
struct RecordedControllerColliderHit;
class CharacterController;
class WheelCollider;
struct WheelHit;

// The managed RaycastHit's memory as the bindings see it: opaque, written
// through the field offsets the runtime gives (they differ between word
// sizes), its collider reference through the collector's barrier.
struct ScriptingRaycastHit
{
    unsigned char bytes[1];
};

// The managed WheelHit's memory, opaque in the same way.
struct ScriptingWheelHit
{
    unsigned char bytes[1];
};

namespace DynamicsScriptBindings
{
    // WheelCollider.GetGroundHit: the wheel's ground contact into the
    // script's WheelHit (left untouched when it has none).
    bool WheelCollider_GetGroundHit(WheelCollider& self, ScriptingWheelHit& hit, ScriptingExceptionRecord& exception);
    // Physics.Raycast: the closest hit into the script's RaycastHit (left
    // untouched without one). The direction is normalised here; a zero or
    // non-finite one hits nothing.
    bool Physics_Internal_Raycast(const Vector3f& origin, const Vector3f& direction, ScriptingRaycastHit& hitInfo, float maxDistance,
                                  int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    // RaycastHit.textureCoord and textureCoord2: the texture coordinate of
    // a hit, read from the script's own copy of the record. The collider is
    // the engine object the managed reference caches, without raising: a
    // null or destroyed one gives (0, 0), as does any face the mesh lacks.
    void RaycastHit_CalculateRaycastTexCoord(Vector2f& output, ScriptingObjectOfType<Collider> collider, const Vector2f& barycentric,
                                             const Vector3f& point, int face, int channel, ScriptingExceptionRecord& exception);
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

// One wheel contact written into a script WheelHit at `destination`.
void WriteWheelHitToMono(const WheelHit& hit, void* destination);
// One native hit written into a script RaycastHit at `destination`.
void WriteRaycastHitToMono(const RaycastHit& hit, void* destination);
// A new script array of RaycastHit, one element per hit in order.
ScriptingArrayPtr ConvertNativeRaycastHitsToManaged(const std::vector<RaycastHit>& hits);
// The managed "ControllerColliderHit" of one recorded contact of the
// controller's move; null when the engine assembly lacks the class.
ScriptingObjectPtr ConvertControllerColliderHitToMono(CharacterController& controller, const RecordedControllerColliderHit& hit);
