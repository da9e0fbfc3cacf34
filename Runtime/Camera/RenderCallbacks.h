#pragma once
// The camera's render and culling hooks: units that draw or cull with the
// cameras (renderers, the occlusion scene, screenshots) register here; the
// camera's render and culling code invokes them. Main thread only.
#include "Runtime/Core/Callbacks/CallbackArray.h"

class BaseRenderer;
class Camera;
class IndexList;
class Matrix4x4f;
struct RendererCullData;

// Arguments of the per-renderer-type cull hooks: the visible renderers of
// that type, their count, the camera and its world-to-camera matrix.
typedef CallbackArray4<BaseRenderer**, int, const Camera&, const Matrix4x4f&> RendererCullingCallbackArray;

struct RenderCallbacks
{
    static RenderCallbacks& Get();

    // As each camera render begins, before the camera's own messages.
    CallbackArray1<const Camera&> beforeCameraRender;
    // Before a camera renders on request (not for VR cameras).
    CallbackArray1<const Camera&> beforeStandaloneCameraRender;
    // A camera's culling output is complete: its five visible lists and the
    // five renderer lists they index.
    CallbackArray2<const IndexList*, const RendererCullData*> afterCullingOutputReady;
    // Indexed by renderer type.
    RendererCullingCallbackArray rendererCullingCallbacks[10];
    // A shadowed light's casters are culled, before its shadow map is
    // prepared: its five visible lists and the five renderer lists they index.
    CallbackArray2<const IndexList*, const RendererCullData*> shadowCullingOutputReady;
    // Indexed by renderer type: a shadowed light's visible casters of that
    // type, their count, the current camera and the light's world-to-local matrix.
    RendererCullingCallbackArray shadowCasterCullingCallbacks[10];
};
