#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

GfxContextGLES::~GfxContextGLES()
{
    if (m_DefaultVertexArray != 0 && gGL != nullptr && gGL->glDeleteVertexArrays != nullptr)
        gGL->glDeleteVertexArrays(1, &m_DefaultVertexArray);
}

void GfxContextGLES::MakeCurrent(ApiGLES& api, int contextHandle)
{
    (void)contextHandle;
    if (m_DefaultVertexArray == 0 && GetGraphicsCaps().gles.usesDefaultVertexArray)
        m_DefaultVertexArray = api.CreateVertexArray();
}

