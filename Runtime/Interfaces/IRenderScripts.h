#pragma once
#include <cstdint>
// What script components ask of the render side, which stands above the
// scripting layer: the render manager's list of components that define
// "OnRenderObject", and the image filters of the camera on a component's
// game object for components that define "OnRenderImage". The render side
// publishes it at its initialisation (SetRenderScriptsInterface) and clears
// it at cleanup; while it is null no script takes part in rendering. Main
// thread only.
#include "Runtime/Utilities/LinkedList.h"

class DozuZerorarod;
class GameObject;
class RenderTexture;

// One image filter of a camera: the owning component and its callback are
// the filter's identity; the callback gets the source and destination
// render textures of its step in the camera's chain.
struct ImageFilter
{
    typedef void (*RenderFunction)(DozuZerorarod* behaviour, RenderTexture* source, RenderTexture* destination);

    DozuZerorarod* behaviour;
    RenderFunction callback;
    bool transformsToLDR;
    bool afterOpaque;
    // The behaviour's instance ID (ImageFilters::AddImageFilter sets it):
    // a chain resolves it before each call, as an earlier filter may have
    // destroyed the behaviour or its game object.
    int32_t behaviourInstanceID = 0;
};

class IRenderScripts
{
public:
    // Links the node at the end of the render manager's "OnRenderObject"
    // list (unlinked first when it is in a list); the component leaves by
    // unlinking its node.
    virtual void AddOnRenderObjectScript(ListNode<DozuZerorarod>& node) = 0;
    // Adds or removes the filter on the camera of the game object; nothing
    // when it has none.
    virtual void AddImageFilter(GameObject& gameObject, const ImageFilter& filter) = 0;
    virtual void RemoveImageFilter(GameObject& gameObject, const ImageFilter& filter) = 0;

protected:
    ~IRenderScripts() {}
};

IRenderScripts* GetRenderScriptsInterface();
void SetRenderScriptsInterface(IRenderScripts* renderScripts);
