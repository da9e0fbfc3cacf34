/*
 * Draws GUI elements for a camera and finds the topmost one under a screen point. Elements enter
 * and leave one static registry shared by all layers, and these changes are queued until
 * RenderGUILayer applies them. That method then sorts the elements by depth and draws those the
 * camera's culling mask admits. HitTest walks the registry as it stood after the last render, so
 * an element added since then is not found yet. The registry exists only between InitializeClass
 * and CleanupClass.
 */
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include <algorithm>
#include <limits>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

#if defined(__GLIBCXX__) && __SIZEOF_POINTER__ == 4
// On the 32-bit target a registry node is the 20-byte block the pools were
// once sized for; elsewhere the pools follow the node as it is.
static_assert(sizeof(std::_Rb_tree_node<PPtr<GUIElement> >) == 20, "GUI registry nodes are 20 bytes on 32-bit targets");
#endif

// Null before InitializeClass and after CleanupClass, which is why each user tests it first.
GUILayer::GUIElements* GUILayer::ms_GUIElements = nullptr;

namespace
{
    const ProfilerInformation kGUILayerMarker("Camera.GUILayer");

    // Uses the local z, so a parent's position has no effect on the order. An element without a
    // game object or transform counts as depth 0.
    float LocalDepth(const GUIElement& element)
    {
        const Transform* transform = element.GetGameObjectPtr() != nullptr ? element.GetGameObject().QueryComponentTransform() : nullptr;
        return transform != nullptr ? transform->GetLocalPosition().z : 0.0f;
    }

    // Without a game object the result has no bits, so no culling mask admits the element and it
    // is neither drawn nor hit.
    uint32_t ElementLayerBit(const GUIElement& element)
    {
        return element.GetGameObjectPtr() != nullptr ? LayerBit(int(element.GetGameObject().GetLayer())) : 0u;
    }
}

template<class TransferFunction>
void GUIElement::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(GUIElement)
// The derived elements' transfers (GUITexture) run this one from their own units.
template void GUIElement::Transfer(StreamedBinaryWrite<false>&);
template void GUIElement::Transfer(StreamedBinaryRead<false>&);
template void GUIElement::Transfer(StreamedBinaryRead<true>&);
template void GUIElement::Transfer(RemapPPtrTransfer&);
template void GUIElement::Transfer(ProxyTransfer&);
template void GUIElement::Transfer(SafeBinaryRead&);

// The lower edges belong to the element and the upper ones do not: with x 10 and width 20, a point
// at 10 hits and one at 30 misses. Elements that share an edge are therefore not both hit there.
bool GUIElement::HitTest(const Vector2f& point, const Rectf& cameraRect)
{
    const Rectf r = GetScreenRect(cameraRect);
    return r.x <= point.x && point.x < r.x + r.width && r.y <= point.y && point.y < r.y + r.height;
}

void GUIElement::AddToManager()
{
    if (GUILayer::ms_GUIElements != nullptr)
        GUILayer::ms_GUIElements->add_delayed(PPtr<GUIElement>(this));
}

void GUIElement::RemoveFromManager()
{
    if (GUILayer::ms_GUIElements != nullptr)
        GUILayer::ms_GUIElements->remove_delayed(PPtr<GUIElement>(this));
}

template<class TransferFunction>
void GUILayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(GUILayer)

void GUILayer::InitializeClass()
{
    if (ms_GUIElements == nullptr)
        ms_GUIElements = new GUIElements();
}

void GUILayer::CleanupClass()
{
    delete ms_GUIElements;
    // Elements destroyed after this find a null registry and skip their removal.
    ms_GUIElements = nullptr;
}

// Ascending, so elements with a larger z are drawn later and end up on top. std::sort is not
// stable: the order of elements with equal depth is unspecified.
void SortGUIByDepth(GUIElement** elements, size_t count)
{
    std::sort(elements, elements + count, [](const GUIElement* a, const GUIElement* b) { return LocalDepth(*a) < LocalDepth(*b); });
}

void GUILayer::RenderGUILayer()
{
    PROFILER_AUTO(kGUILayerMarker, this);
    AutoGfxEventMainThread event("Camera.GUILayer");
    if (ms_GUIElements == nullptr)
        return;
    // Comes before the empty test, or the first elements ever queued would be missed. It also runs
    // for a layer without a camera, since the registry serves all layers.
    ms_GUIElements->apply_delayed();
    if (ms_GUIElements->empty())
        return;
    std::vector<GUIElement*> elements;
    elements.reserve(ms_GUIElements->size());
    // References that no longer resolve to an element are dropped here, so the sort and the draw
    // loop need no null checks.
    for (const PPtr<GUIElement>& reference : *ms_GUIElements)
        if (GUIElement* element = dynamic_pptr_cast<GUIElement*>(reference))
            elements.push_back(element);
    SortGUIByDepth(elements.data(), elements.size());

    Camera* camera = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponent<Camera>() : nullptr;
    if (camera == nullptr || !IsGfxDevice())
        return;
    const uint32_t cullingMask = camera->GetCullingMask();
    const Rectf cameraRect = camera->GetCameraRect(true);
    GfxDevice& device = GetGfxDevice();
    // The device's sRGB write state is saved, switched off while the elements draw, and put back
    // for whatever renders next.
    const bool sRGBWrite = device.GetSRGBWrite();
    device.SetSRGBWrite(false);
    for (GUIElement* element : elements)
        if ((ElementLayerBit(*element) & cullingMask) != 0)
            element->RenderGUIElement(cameraRect);
    device.SetSRGBWrite(sRGBWrite);
}

GUIElement* GUILayer::HitTest(const Vector2f& screenPosition)
{
    Camera* camera = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponent<Camera>() : nullptr;
    const ScreenManager* screen = GetScreenManagerPtr();
    if (camera == nullptr || screen == nullptr || ms_GUIElements == nullptr)
        return nullptr;
    const Vector3f viewport = camera->ScreenToViewportPoint(Vector3f(screenPosition.x, screenPosition.y, camera->GetNear()));
    // Written as a negated range test so that NaN coordinates are rejected too. The upper bound 1
    // is already outside.
    if (!(viewport.x >= 0.0f && viewport.x < 1.0f && viewport.y >= 0.0f && viewport.y < 1.0f))
        return nullptr;
    // Viewport fractions become screen pixels: (0.5, 0.25) on an 800 by 600 screen gives (400,
    // 150).
    const Vector2f point(viewport.x * float(screen->GetWidth()), viewport.y * float(screen->GetHeight()));
    const Rectf cameraRect = camera->GetCameraRect(true);
    // Elements on the ignore-raycast layer are still drawn but cannot be hit.
    const uint32_t mask = camera->GetCullingMask() & ~LayerBit(kIgnoreRaycastLayer);
    GUIElement* best = nullptr;
    float bestDepth = -std::numeric_limits<float>::infinity();
    for (const PPtr<GUIElement>& reference : *ms_GUIElements)
    {
        // The registry has not seen removals queued since the last render:
        // an element destroyed since then no longer resolves.
        GUIElement* element = dynamic_pptr_cast<GUIElement*>(reference);
        if (element == nullptr || (ElementLayerBit(*element) & mask) == 0 || !element->HitTest(point, cameraRect))
            continue;
        const float depth = LocalDepth(*element);
        // Strictly greater, so among equal depths the first one in registry order wins. Starting
        // from minus infinity lets the first hit with any finite depth win.
        if (depth > bestDepth)
        {
            bestDepth = depth;
            best = element;
        }
    }
    return best;
}

void RegisterClass_GUIElement()
{
    // No initialise or clean-up callback here: the registry that elements use is created and
    // deleted with the GUILayer class.
    RegisterInitializeClassCallback(GUIElement::GetClassIDStatic(), &GUIElement::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_GUILayer()
{
    RegisterInitializeClassCallback(GUILayer::GetClassIDStatic(), &GUILayer::RegisterClass, &GUILayer::InitializeClass, nullptr,
                                    &GUILayer::CleanupClass);
}
