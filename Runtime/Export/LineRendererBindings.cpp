/*
 * Writes script values straight into the line renderer's parameters and then marks what depends on
 * them as changed, or hands it a script array's points in place.
 */
#include "Runtime/Export/LineRendererBindings.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace LineRendererBindings
{
    void SetWidth(LineRenderer& self, float start, float end, ScriptingExceptionRecord&)
    {
        LineRendererParameters& parameters = self.GetParameters();
        parameters.startWidth = start;
        parameters.endWidth = end;
        // The fields were written through a reference, so these calls must follow; width also
        // moves the ribbon's edges, hence the bounds.
        self.RibbonChanged();
        self.BoundsChanged();
    }

    void SetColors(LineRenderer& self, ColorRGBAf& start, ColorRGBAf& end, ScriptingExceptionRecord&)
    {
        LineRendererParameters& parameters = self.GetParameters();
        parameters.startColor.Set(start);
        parameters.endColor.Set(end);
        self.RibbonChanged();
    }

    void SetPositions(LineRenderer& self, ScriptingArrayPtr positions, ScriptingExceptionRecord& exception)
    {
        if (positions == nullptr)
        {
            exception.Argument("positions is null");
            return;
        }
        const int count = scripting_array_length(positions);
        // An empty array has no element 0 to address, so it passes null with count 0.
        const Vector3f* first = count > 0 ? static_cast<const Vector3f*>(scripting_array_element_ptr(positions, 0, sizeof(Vector3f))) : nullptr;
        self.SetPositions(first, count);
    }
}
