#pragma once
// For tests of what draws screen-space textures (DrawGUITexture) on the
// recording null device: a scope that gives the test a script mapper holding
// a one-pass "Hidden/Internal-GUITexture" (the shared pass context and the
// quiet program factory with it, where missing), and the vertices of the last
// GUI quad the device's dynamic buffer received. The scope gives everything
// back, the GUI texture material included. Test code only.
#include <memory>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Testing/LogCapture.h"

class GUITextureShaderScope
{
public:
    GUITextureShaderScope()
    {
        EnsureShaderObjectsForTests();
        m_MadePassContext = g_SharedPassContext == nullptr;
        if (m_MadePassContext)
            ShaderPassContextInitialize();
        SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
        m_Mapper = ProduceForTests<ScriptMapper>();
        m_Slot.reset(new ManagerSlotScope(ManagerContext::kScriptMapper, m_Mapper));
        FakeShaderDesc desc;
        desc.name = "Hidden/Internal-GUITexture";
        desc.properties = "_MainTex (\"Texture\", 2D) = \"white\" {}";
        desc.subShaders.resize(1);
        desc.subShaders[0].passes.resize(1);
        m_Shader = MakeShaderObject<Shader>();
        {
            // The stand-in programs are nothing a device could build: hush that.
            LogCapture quiet;
            m_Shader->SetScript(core::string(BuildFakeShaderText(desc).c_str()));
        }
        m_Mapper->AddShader(*m_Shader);
        GUITexture::CleanupClass();
    }
    ~GUITextureShaderScope()
    {
        GUITexture::CleanupClass();
        m_Slot.reset();
        DestroySingleObject(m_Mapper);
        DestroySingleObject(m_Shader);
        SetGpuProgramFactory(nullptr);
        if (m_MadePassContext)
            ShaderPassContextCleanup();
    }
    GUITextureShaderScope(const GUITextureShaderScope&) = delete;
    GUITextureShaderScope& operator=(const GUITextureShaderScope&) = delete;

    // The device texture the material's sheet puts in "_MainTex" (0 without).
    static uint32_t SheetTextureID(Material* material)
    {
        if (material == nullptr)
            return 0;
        const ShaderPropertySheet& sheet = material->GetWritableProperties();
        const int index = sheet.FindPropertyIndex(Prismel::FastPropertyName("_MainTex"), ShaderPropertySheet::kPropertyTexture);
        return index >= 0 ? sheet.GetTextureAt(sheet.GetPropertyOffset(index)).texEnv.textureID.m_ID : 0;
    }

private:
    bool m_MadePassContext = false;
    ScriptMapper* m_Mapper = nullptr;
    std::unique_ptr<ManagerSlotScope> m_Slot;
    Shader* m_Shader = nullptr;
};

// The four vertices of the last chunk of the device's dynamic buffer, in
// the order DrawGUITexture writes them without borders: (left, bottom),
// (right, bottom), (left, top), (right, top) in its y-down screen terms.
struct GUIQuadVertices
{
    PostLayerVertex v[4];
    bool valid = false;
};
inline GUIQuadVertices LastGUIQuad(GfxDevice& device)
{
    GUIQuadVertices quad;
    const DynamicVBO& vbo = device.GetDynamicVBO();
    if (vbo.GetChunkRecords().empty() || vbo.GetChunkRecords().back().actualVertices != 4 || vbo.GetVertexData() == nullptr)
        return quad;
    const PostLayerVertex* first = reinterpret_cast<const PostLayerVertex*>(vbo.GetVertexData());
    for (int i = 0; i < 4; ++i)
        quad.v[i] = first[i];
    quad.valid = true;
    return quad;
}
