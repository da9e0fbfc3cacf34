/*
 * Keeps one Instance per context handle, because GL contexts do not share framebuffer or vertex
 * array objects. MakeCurrent selects the Instance, making it on first use. Work on another
 * context's framebuffers is queued in its Instance and waits until MakeCurrent next selects it.
 */
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

GfxContextGLES::GfxContextGLES(ApiGLES& api) : m_Api(api)
{
    m_Main = m_Current = KORVI_NEW(Instance, kMemGfxDevice)(api, kMainContextHandle);
    m_Instances[kMainContextHandle] = m_Main;
}

GfxContextGLES::~GfxContextGLES()
{
    // The main Instance is in the map too, so this loop frees it; a separate delete would free it
    // twice.
    for (auto& entry : m_Instances)
    {
        Instance* instance = entry.second;
        if (instance->vertexArray != 0 && gGL != nullptr && gGL->glDeleteVertexArrays != nullptr)
            gGL->glDeleteVertexArrays(1, &instance->vertexArray);
        KORVI_DELETE(instance, kMemGfxDevice);
    }
}

GfxContextGLES::Instance* GfxContextGLES::MakeCurrent(ApiGLES& api, intptr_t contextHandle)
{
    if (contextHandle == kMainContextHandle)
        m_Current = m_Main;
    else if (contextHandle != m_Current->handle)
    {
        auto found = m_Instances.find(contextHandle);
        if (found == m_Instances.end())
            found = m_Instances.emplace(contextHandle, KORVI_NEW(Instance, kMemGfxDevice)(api, contextHandle)).first;
        m_Current = found->second;
    }
    // Zero means none yet, for a new Instance or after Invalidate.
    if (m_Current->vertexArray == 0 && GetGraphicsCaps().gles.usesDefaultVertexArray)
        m_Current->vertexArray = api.CreateVertexArray();
    m_Current->framebuffer.ProcessInvalidatedRenderSurfaces();
    return m_Current;
}

void GfxContextGLES::Invalidate()
{
    for (auto& entry : m_Instances)
    {
        // Forgets the name without a GL delete; MakeCurrent then creates another if the default
        // vertex array is in use.
        entry.second->vertexArray = 0;
        entry.second->framebuffer.Invalidate();
    }
}

void GfxContextGLES::AddRenderSurfaceToDeferredFBOInvalidateList(const RenderSurfaceGLES* rs)
{
    // The current Instance gets no entry here, so its framebuffers are left to the caller.
    for (auto& entry : m_Instances)
        if (entry.second != m_Current)
            entry.second->framebuffer.AddRenderSurfaceToDeferredFBOInvalidateList(rs);
}
