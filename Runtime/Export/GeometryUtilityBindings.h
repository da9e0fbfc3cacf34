#pragma once
// The hand-written bodies of KorviEngine.GeometryUtility's native calls
// (rows of the graphics table, artifacts/generated/common/runtime/
// GraphicsBindings.table): frustum planes from a matrix, and a box tested
// against planes. Plane arrays are the script's arrays of Plane (normal,
// distance; 16 bytes), read and written in place. Main thread (the thunks
// check).
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace GeometryUtilityBindings
{
    // The six normalised planes (left, right, bottom, top, near, far) into
    // the array's first six elements; a null array or one shorter than six
    // raises ArgumentException and writes nothing.
    void ExtractPlanes(ScriptingArrayPtr planes, Matrix4x4f& matrix, ScriptingExceptionRecord& exception);
    // Exactly six planes as a frustum, otherwise the first 32; no planes
    // (or a null array) contain every box. Inline: scripts test boxes in
    // loops, and a call more costs a tenth of the test.
    inline bool TestPlanesAABB(ScriptingArrayPtr planes, AABB& bounds, ScriptingExceptionRecord&)
    {
        const int count = scripting_array_length_safe(planes);
        if (count == 0)
            return true;
        return ::TestPlanesAABB(static_cast<const Plane*>(scripting_array_element_ptr(planes, 0, sizeof(Plane))), count, bounds);
    }
}
