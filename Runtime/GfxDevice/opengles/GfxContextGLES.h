#pragma once
// The device's GL contexts: one framebuffer manager and one default vertex
// array per native context, because framebuffer objects and vertex arrays
// are not shared between contexts. Handle 1 is the main (window) context;
// the first context made current is the main one.
//
// A render surface destroyed while one context is current is dropped from
// that context's framebuffers at once and queued for every other context,
// which drops it when it becomes current again. Render (GL-owning) thread
// only.
#include <map>
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class ApiGLES;
struct DeviceStateGLES;

class GfxContextGLES
{
public:
    static constexpr intptr_t kMainContextHandle = 1;

    struct Instance
    {
        Instance(ApiGLES& api, intptr_t contextHandle) : handle(contextHandle), framebuffer(api) {}
        intptr_t handle;
        GfxFramebufferGLES framebuffer;
        GLuint vertexArray = 0;
    };

    // The main context's instance exists from the start, so the device can
    // reach its framebuffer before the first MakeCurrent.
    explicit GfxContextGLES(ApiGLES& api);
    ~GfxContextGLES();

    // The current context's default framebuffer: 0, or the platform's object.
    GLuint GetDefaultFBO() const { return m_Current->framebuffer.GetDefaultFramebufferName(); }
    GLuint GetDefaultVertexArray() const { return m_Current->vertexArray; }
    GfxFramebufferGLES& GetFramebuffer() { return m_Current->framebuffer; }
    Instance* GetCurrent() { return m_Current; }
    size_t GetContextCount() const { return m_Instances.size(); }
    // Makes the context of the handle current (1: the main one), creating
    // its instance on first use; the default vertex array is made once for
    // levels that need one bound; surfaces destroyed meanwhile in other
    // contexts are dropped from its framebuffers now.
    Instance* MakeCurrent(ApiGLES& api, intptr_t contextHandle);
    // Every context's GL objects are gone: each forgets them without deleting.
    void Invalidate();
    // Queues the surface in every context but the current one.
    void AddRenderSurfaceToDeferredFBOInvalidateList(const RenderSurfaceGLES* rs);

private:
    [[maybe_unused]] ApiGLES& m_Api;
    std::map<intptr_t, Instance*> m_Instances;
    Instance* m_Current;
    Instance* m_Main;
};
