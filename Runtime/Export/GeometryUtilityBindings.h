#pragma once
// The hand-written bodies of KorviEngine.GeometryUtility's native calls
// (rows of the graphics table, artifacts/generated/common/runtime/
// GraphicsBindings.table): frustum planes from a matrix, and a box tested
// against planes. Plane arrays are the script's arrays of Plane (normal,
// distance; 16 bytes), read and written in place. Main thread (the thunks
// check).
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace GeometryUtilityBindings
{
    // The six normalised planes (left, right, bottom, top, near, far) into
    // the array's first six elements; a null array or one shorter than six
    // raises ArgumentException and writes nothing.
    void ExtractPlanes(ScriptingArrayPtr planes, Matrix4x4f& matrix, ScriptingExceptionRecord& exception);
    // Exactly six planes as a frustum, otherwise the first 32; no planes
    // (or a null array) contain every box.
    bool TestPlanesAABB(ScriptingArrayPtr planes, AABB& bounds, ScriptingExceptionRecord& exception);
}
