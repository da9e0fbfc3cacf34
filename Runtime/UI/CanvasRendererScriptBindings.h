#pragma once
// The bodies of the CanvasRenderer script calls that are more than one
// forwarding call (the rows: artifacts/generated/common/modules/UI/
// CanvasRendererBindings.table). Main thread only.
#include "Runtime/UI/CanvasRenderer.h"

namespace CanvasRendererScriptBindings
{
    // Only the alpha changes: the colour is read, its a replaced, and written back.
    inline void SetAlpha(UI::CanvasRenderer& self, float alpha)
    {
        ColorRGBAf color = self.GetColor();
        color.a = alpha;
        self.SetColor(color);
    }
}
