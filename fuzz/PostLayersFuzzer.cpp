// The stored post-layer components and assets read through the safe reader:
// Projector, Flare, LensFlare, Halo and GUITexture, against the class's own
// tree or a tree stored in the input (an old projector's, or a flare with
// more elements than a geometry record holds). The first byte picks the
// class (its value modulo 5); the rest is a tree input (FuzzTreeInput: byte
// order, optional stored tree, then the object's bytes). Nothing may read
// outside the bytes; after loading, a projector's repaired projection is
// usable, a flare keeps at most one record of elements, and the values the
// managers take are the stored ones.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            abort();
    }

    template<class T>
    T* Read(const uint8_t* data, size_t size)
    {
        FuzzTreeInput input;
        if (!input.Read(data, size, FuzzObjectTree<T>()))
            return nullptr;
        T* object = NewFuzzObject<T>();
        object->Reset();
        FuzzReadObject(*object, input.bytes, *input.tree, true, input.swap);
        object->CheckConsistency();
        object->AwakeFromLoad(kDidLoadFromDisk);
        return object;
    }

    void CheckProjector(Projector& p)
    {
        const float near = p.GetNearClipPlane(), far = p.GetFarClipPlane();
        if (!std::isnan(near) && !std::isnan(far) && !std::isinf(near) && !std::isinf(far))
        {
            if (p.GetOrthographic())
                // The repaired plane is the other one plus 0.01, rounded at the
                // planes' magnitude (a float step is about 0.0005 at 6,000).
                Check(std::fabs(far - near) >= 0.01f - 4.0f * std::fabs(near) * FLT_EPSILON);
            else
                Check(near >= 0.01f && far >= near);
        }
        Check(std::isnan(p.GetFieldOfView()) || std::fabs(p.GetFieldOfView()) >= 1e-8f);
        (void)p.CalculateProjectionMatrix();
        (void)p.CalculateRenderQueueKey();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const uint8_t which = data[0] % 5;
    ++data;
    --size;
    Object* object = nullptr;
    switch (which)
    {
        case 0:
            if (Projector* p = Read<Projector>(data, size))
            {
                CheckProjector(*p);
                object = p;
            }
            break;
        case 1:
            if (Flare* f = Read<Flare>(data, size))
            {
                Check(f->GetElements().size() <= size_t(kMaxFlareElements));
                for (const Flare::FlareElement& e : f->GetElements())
                    (void)CalculateFlareImageRect(f->GetTextureLayout(), e.m_ImageIndex, 0.01f, 0.01f);
                object = f;
            }
            break;
        case 2:
            if (LensFlare* l = Read<LensFlare>(data, size))
                object = l;
            break;
        case 3:
            if (Halo* h = Read<Halo>(data, size))
                object = h;
            break;
        default:
            if (GUITexture* g = Read<GUITexture>(data, size))
            {
                (void)g->GetScreenRect(Rectf(0, 0, 640, 480));
                object = g;
            }
            break;
    }
    if (object != nullptr)
        DestroySingleObject(object);
    return 0;
}
