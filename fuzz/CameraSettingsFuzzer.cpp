// A stored camera, quality, render or graphics settings object read through
// the safe reader against its class's own type tree. The first byte picks
// the class (bits 0-1: camera, quality, render, graphics settings) and the
// byte order (bit 2); the rest is the object's bytes. Nothing may read or
// write outside them, and after the consistency pass the object answers its
// queries (a quality level always exists, the camera validates).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const ClassIDType kClasses[4] = {Camera::GetClassIDStatic(), QualitySettings::GetClassIDStatic(),
                                     RenderSettings::GetClassIDStatic(), GraphicsSettings::GetClassIDStatic()};

    Object* NewObject(int kind)
    {
        return Object::Produce(kClasses[kind], 0, kMemBaseObject, kCreateObjectDefault);
    }

    const TypeTree& TreeOf(int kind)
    {
        switch (kind)
        {
            case 0: return FuzzObjectTree<Camera>();
            case 1: return FuzzObjectTree<QualitySettings>();
            case 2: return FuzzObjectTree<RenderSettings>();
            default: return FuzzObjectTree<GraphicsSettings>();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const int kind = data[0] & 3;
    const bool swap = (data[0] & 4) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Object* object = NewObject(kind);
    FuzzReadObject(*object, bytes, TreeOf(kind), true, swap);
    object->CheckConsistency();
    if (kind == 0)
    {
        Camera& camera = static_cast<Camera&>(*object);
        if (camera.GetRenderingPath() < -1 || camera.GetRenderingPath() > 3)
            abort();
        (void)camera.IsValidToRender();
    }
    else if (kind == 1)
    {
        QualitySettings& quality = static_cast<QualitySettings&>(*object);
        if (quality.GetQualitySettings().empty() || quality.GetCurrentIndex() < 0 ||
            quality.GetCurrentIndex() >= static_cast<int>(quality.GetQualitySettings().size()))
            abort();
        (void)quality.GetCurrent().shadowDistance;
    }
    else if (kind == 2)
    {
        RenderSettings& render = static_cast<RenderSettings&>(*object);
        (void)render.CalcFogFactor(10.0f);
    }
    DestroySingleObject(object);
    return 0;
}
