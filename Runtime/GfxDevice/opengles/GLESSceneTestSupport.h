#pragma once
// A device test that renders a small scene of its own: shaders and objects
// read through a built file, the render scope at the back buffer's size, the
// built-in textures, the script mapper, time, quality and render settings in
// their manager slots, and the game objects it makes. Test code only.
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESRenderTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

class GLESSceneTest : public GLESDeviceTest
{
protected:
    // Once the device runs at the level the test wants: everything above,
    // with the named built-in shaders loaded and handed to the mapper.
    void StartScene(std::initializer_list<const char*> builtinShaders)
    {
        m_Reader.reset(new BuiltFileReaderForTests());
        m_Width = m_Device->GetFramebuffer().GetBackBufferWidth();
        m_Height = m_Device->GetFramebuffer().GetBackBufferHeight();
        m_Scope.reset(new GLESRenderScopeForTests(m_Width, m_Height));
        m_OwnBuiltins = !builtintex::AreBuiltinTexturesGenerated();
        builtintex::GenerateBuiltinTextures();

        m_Mapper = Keep(ProduceForTests<ScriptMapper>());
        m_Time = Keep(ProduceForTests<TimeManager>());
        m_Quality = Keep(ProduceForTests<QualitySettings>());
        m_Render = Keep(ProduceForTests<RenderSettings>());
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kScriptMapper, m_Mapper));
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kTimeManager, m_Time));
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kQualitySettings, m_Quality));
        m_Slots.emplace_back(new ManagerSlotScope(ManagerContext::kRenderSettings, m_Render));
        for (const BuiltinShaderSource& source : MakeBuiltinShaderSources())
            for (const char* name : builtinShaders)
                if (std::string(source.shaderName) == name)
                    m_Mapper->AddShader(*Load(source.form));
    }

    // The back buffer current again and the test's game objects destroyed;
    // the managers stay in their slots.
    void DestroySceneObjects()
    {
        RenderTexture::SetBackbufferActive();
        for (GameObject* gameObject : m_GameObjects)
            DestroyObjectHighLevel(gameObject);
        m_GameObjects.clear();
    }

    // The rest, in reverse: the slots, the kept blit material (it would
    // outlive its shader, which goes with the reader), the built-ins made
    // here (a later device of a lower level would reload them), the reader,
    // the scope and the device.
    void StopScene()
    {
        m_Slots.clear();
        ImageFilters::CleanupBlitCopyMaterial();
        if (m_OwnBuiltins)
            DestroyBuiltinTexturesForTests();
        Shader::HandleShadersWithErrors();
        m_Reader.reset();
        m_Scope.reset();
        GLESDeviceTest::TearDown();
    }

    template<class T>
    T* Keep(T* object)
    {
        return m_Reader->Keep(object);
    }

    // The stored form through a built file into a loaded, parsed shader.
    Shader* Load(const ShaderStoredForm& form)
    {
        Shader* shader = m_Reader->Load(form);
        EXPECT_TRUE(shader->IsSupported()) << shader->GetName();
        return shader;
    }

    std::unique_ptr<BuiltFileReaderForTests> m_Reader;
    std::unique_ptr<GLESRenderScopeForTests> m_Scope;
    bool m_OwnBuiltins = false;
    int m_Width = 0, m_Height = 0;
    ScriptMapper* m_Mapper = nullptr;
    TimeManager* m_Time = nullptr;
    QualitySettings* m_Quality = nullptr;
    RenderSettings* m_Render = nullptr;
    std::vector<std::unique_ptr<ManagerSlotScope> > m_Slots;
    std::vector<GameObject*> m_GameObjects;
};
