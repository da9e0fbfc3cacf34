/*
 * Checks the script's plane array and lets the engine's plane extraction write straight into its
 * elements.
 */
#include "Runtime/Export/GeometryUtilityBindings.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace GeometryUtilityBindings
{
    // The array's memory is used as Plane records without conversion, so a different size would
    // shift every plane after the first.
    static_assert(sizeof(Plane) == 16, "the script's plane is 16 bytes");

    void ExtractPlanes(ScriptingArrayPtr planes, Matrix4x4f& matrix, ScriptingExceptionRecord& exception)
    {
        if (planes == nullptr || scripting_array_length(planes) < kFrustumPlaneCount)
        {
            exception.Argument("The planes array must hold at least %d planes.", int(kFrustumPlaneCount));
            return;
        }
        ExtractProjectionPlanes(matrix, static_cast<Plane*>(scripting_array_element_ptr(planes, 0, sizeof(Plane))));
    }
}
