#pragma once
// The bodies of the Canvas script calls that are more than one forwarding
// call (the rows: artifacts/generated/common/modules/UI/
// UICanvasBindings.table). Main thread only.
#include <cstdint>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/UIMaterials.h"

namespace CanvasScriptBindings
{
    // The canvas stores sorting values in 16 bits: a script's int crosses
    // as its low 16 bits, sign-extended (40000 is -25536).
    inline int Low16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

    // Where the canvas manager draws the canvas among the others; 0 while
    // no manager runs (before the Canvas class starts, after it stops).
    inline int GetRenderOrder(const UI::Canvas& self)
    {
        const UI::CanvasManager* manager = UI::GetCanvasManager();
        return manager != nullptr ? manager->GetRenderOrder(&self) : 0;
    }
}
