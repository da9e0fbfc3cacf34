#pragma once
// Grab passes copy what has been drawn so far into a temporary render
// texture and publish it as a shader property for the passes after them.
// A grab names its texture or uses "_GrabTexture" (a name whose index is -1
// means "_GrabTexture" and counts as unnamed). Named grabs are copied once
// per render loop and shared by every pass that names the same texture;
// unnamed grabs are copied again on every application.
//
// The textures come from the temporary pool and stay taken in one
// process-wide list until ClearGrabPassFrameState (after every render loop)
// gives them back, or DidClearAllTempRenderTextures forgets them once the
// pool itself has been destroyed. A GrabPasses object belongs to one render
// loop: the loop adds its grab passes before it draws (each texture taken,
// not yet filled) and hands the object to every pass set-up, which then
// fills the texture at the pass's place in the draw order. Without such an
// object a grab pass grabs at once for the render manager's current camera.
// Main thread only.
#include <cstdint>
#include <map>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/FastPropertyName.h"

class Camera;
class RenderTexture;
class ShaderPropertySheet;
struct ShaderPassContext;

namespace Prismel
{
class Pass;

class GrabPasses
{
public:
    enum { kEntryUnnamed = 1 << 0, kEntryContentCurrent = 1 << 1 };
    struct Entry
    {
        ShaderPropertySheet* properties;
        RenderSurfaceHandle surface;
        int x, y, width, height;
        uint32_t flags;
    };
    typedef std::map<int, Entry*> Entries;

    explicit GrabPasses(const MemLabelId& label = kMemRenderer);
    ~GrabPasses();
    GrabPasses(const GrabPasses&) = delete;
    GrabPasses& operator=(const GrabPasses&) = delete;

    // Takes the pass's texture for this render loop (not filled yet) and
    // publishes it in the shared pass context. True when the name already
    // has an entry; false when no texture with a colour surface was had.
    bool Add(Pass* pass, Camera* camera);
    // The render loops' form: false for any pass that is not a grab pass.
    bool Add(Pass* pass, Camera* camera, int passType);
    bool IsEmpty() const { return m_Entries.empty(); }
    const Entries& GetEntries() const { return m_Entries; }

    // Fills the prepared entry of name (unless it is named and already
    // filled) and sets its texture in the context. No entry: nothing.
    static void ApplyGrabPass(FastPropertyName name, ShaderPassContext& context, GrabPasses& grabPasses);
    // Grabs at once for the current camera and sets the texture in the
    // context; nothing without a current camera.
    static void ApplyGrabPassMainThread(FastPropertyName name, ShaderPassContext& context);
    // The pool has destroyed every temporary texture: forget ours.
    static void DidClearAllTempRenderTextures();

    // What the process-wide list holds (test levers).
    static RenderTexture* GetUnnamedTexture();
    static int GetNamedTextureCount();
    // How many render loops gave their grabs back.
    static unsigned GetFrameStateClearCount();

private:
    MemLabelId m_Label;
    Entries m_Entries;
};

// Gives the unnamed and every named grab texture back to the pool.
void ClearGrabPassFrameState();
FastPropertyName GetGrabTexturePropertyName();
}
