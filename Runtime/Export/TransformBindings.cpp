/*
 * Carries out the script transform calls that need a check, a fallback or a loop around the native
 * operation: aiming, detaching, path search, ancestry, child access and capacity. The bodies work
 * directly on the transform they are given and keep no state between calls. An argument that must
 * raise is noted in the exception record and the body returns at once, while a low capacity is
 * only corrected with a warning. Transforms go back to the script as their wrapper objects.
 */
#include "Runtime/Export/TransformBindings.h"
#include <cmath>
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kTransformBindingsSource[] = "artifacts/generated/common/runtime/KorviEngineTransformBindings.gen";
}

namespace TransformBindings
{
    void LookAt(Transform& self, Vector3f& worldPosition, Vector3f& worldUp, ScriptingExceptionRecord&)
    {
        const Vector3f forward = worldPosition - self.GetPosition();
        Quaternionf rotation = Quaternionf::identity();
        if (!LookRotationToQuaternion(forward, worldUp, &rotation))
        {
            const float length = Magnitude(forward);
            // Written as a negated test so that a NaN length also returns, leaving the rotation
            // alone. It also guards the division below.
            if (!(length > Vector3f::epsilon))
                return;
            // Forward parallel to up: the shortest turn of +Z onto forward.
            Matrix3x3f turn;
            turn.SetFromToRotation(Vector3f(0.0F, 0.0F, 1.0F), forward / length);
            MatrixToQuaternion(turn, rotation);
        }
        self.SetRotation(rotation);
    }

    void DetachChildren(Transform& self, ScriptingExceptionRecord&)
    {
        // A child that refuses to move (being destroyed, or its parent being
        // activated) is left in place; the loop ends when none moves.
        int stuck = 0;
        // The counter is also the index of the next child to try, since a child that leaves lets
        // the following one slide into its place. With A, B, C and B refusing: A leaves, B stays
        // at 0, C leaves from 1, and the loop ends at one child.
        while (self.GetChildrenCount() > stuck)
        {
            Transform& child = self.GetChild(stuck);
            if (!child.SetParent(nullptr, Transform::kWorldPositionStays))
                stuck++;
        }
    }

    ScriptingObjectPtr Find(Transform& self, ICallString path, ScriptingExceptionRecord&)
    {
        // A null path reads as "", which names the transform itself.
        return Scripting::ScriptingWrapperFor(FindRelativeTransformWithPath(self, path.AsUTF8().c_str(), false));
    }

    bool IsChildOf(Transform& self, ScriptingObjectOfType<Transform> parent, ScriptingExceptionRecord& exception)
    {
        Transform* other = parent.GetPtr();
        if (other == nullptr)
            return exception.NullObject();
        // A transform counts as a child of itself.
        return IsChildOrSameTransform(&self, other);
    }

    ScriptingObjectPtr GetChild(Transform& self, int index, ScriptingExceptionRecord& exception)
    {
        // Must come before GetChild, which returns a reference and so has no way to report a
        // missing child.
        if (index < 0 || index >= self.GetChildrenCount())
        {
            exception.Korvi("Transform child out of bounds");
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(&self.GetChild(index));
    }

    void SetHierarchyCapacity(Transform& self, int capacity, ScriptingExceptionRecord&)
    {
        const int count = self.GetHierarchyCount();
        // A capacity equal to the count passes without a warning.
        if (capacity < count)
        {
            KORVI_BINDING_WARNING(kTransformBindingsSource, "Changing desired transform hierarchy capacity (%i) to the current transform count (%i)", capacity, count);
            capacity = count;
        }
        self.SetHierarchyCapacity(capacity);
    }

    ScriptingObjectPtr GetParent(Transform& self, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(self.GetParent());
    }

    ScriptingObjectPtr GetRoot(Transform& self, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(&self.GetRoot());
    }
}
