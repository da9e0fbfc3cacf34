/*
 * Gives every module interface and call table its storage: one file-local pointer each, null until
 * a setter runs, behind a plain getter and setter. The setters take no lock and no ownership, so
 * whoever installs an object must clear or replace the pointer before the object goes away.
 * Expanding the header's list here pairs each declared accessor with its definition, so a name
 * added there needs no edit here. The box test that the raycast interface falls back on is also
 * defined here.
 */
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Interfaces/VRDeviceChangeCount.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Interfaces/IVideoTextures.h"
#include "Runtime/Interfaces/IWWWAudio.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Interfaces/IRenderScripts.h"

uint32_t gVRDeviceChangeCount = 0;

namespace
{
    // Only the VR device's changes are counted (see VRDeviceChangeCount.h);
    // every other interface takes the empty overload.
    void CountInterfaceChange(const void*) {}
    // The overload is chosen by the pointer's static type, so clearing the device with null or
    // setting the same device again still counts.
    void CountInterfaceChange(const IVRDevice*) { gVRDeviceChangeCount++; }
}

#define KORVI_DEFINE_INTERFACE(NAME) \
    namespace { NAME* s_##NAME = nullptr; } \
    NAME* Get##NAME() { return s_##NAME; } \
    void Set##NAME(NAME* value) { s_##NAME = value; CountInterfaceChange(value); }
KORVI_MODULE_INTERFACES(KORVI_DEFINE_INTERFACE)
#undef KORVI_DEFINE_INTERFACE

CalculateAnimatorSkinMatricesFunc* gCalculateAnimatorSkinMatricesFunc = nullptr;

namespace TextRendering
{
namespace { ITextRendering* s_TextRendering = nullptr; }
ITextRendering* GetITextRendering() { return s_TextRendering; }
void SetITextRendering(ITextRendering* value) { s_TextRendering = value; }
}

namespace { IRaycast* s_Raycast = nullptr; }
IRaycast* GetRaycastInterface() { return s_Raycast; }
void SetRaycastInterface(IRaycast* raycast) { s_Raycast = raycast; }

// A conservative test: the swept segment is replaced by its bounding box, so a diagonal ray can
// report a box that it passes by. With count 0 the boxes are not read and the answer is false.
bool IRaycast::IntersectAny(const BatchedRaycast& ray, const AABB* boxes, unsigned count) const
{
    Vector3f center((ray.from.x + ray.to.x) * 0.5f, (ray.from.y + ray.to.y) * 0.5f, (ray.from.z + ray.to.z) * 0.5f);
    // The radius widens every axis. From x 0 to 10 with radius 1, the centre is 5 and the extent
    // 6, covering -1 to 11.
    Vector3f extent(std::fabs(ray.to.x - ray.from.x) * 0.5f + ray.radius, std::fabs(ray.to.y - ray.from.y) * 0.5f + ray.radius,
                    std::fabs(ray.to.z - ray.from.z) * 0.5f + ray.radius);
    AABB segmentBox(center, extent);
    for (unsigned i = 0; i < count; i++)
        if (IntersectAABBAABBInclusive(segmentBox, boxes[i]))
            return true;
    return false;
}

namespace { IRenderScripts* s_RenderScripts = nullptr; }
IRenderScripts* GetRenderScriptsInterface() { return s_RenderScripts; }
void SetRenderScriptsInterface(IRenderScripts* renderScripts) { s_RenderScripts = renderScripts; }

namespace { const VideoTextureCalls* s_VideoTextureCalls = nullptr; }
void SetVideoTextureCalls(const VideoTextureCalls* calls) { s_VideoTextureCalls = calls; }
const VideoTextureCalls* GetVideoTextureCalls() { return s_VideoTextureCalls; }

namespace { const WWWAudioCalls* s_WWWAudioCalls = nullptr; }
void SetWWWAudioCalls(const WWWAudioCalls* calls) { s_WWWAudioCalls = calls; }
const WWWAudioCalls* GetWWWAudioCalls() { return s_WWWAudioCalls; }
