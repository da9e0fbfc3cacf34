#pragma once
// The base of the terrain tests that need materials on parsed shaders: the
// engine's classes, the null device, a script mapper of the test's own when
// none is installed, objects the test owns destroyed at the end (last made
// first), and one-pass shaders written from their properties. Test code only.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"

class TerrainShaderTest : public ShaderObjectsTest
{
protected:
    TerrainShaderTest() : ShaderObjectsTest(m_Device) {}
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        ShaderObjectsTest::SetUp();
        m_OwnMapper = GetScriptMapperPtr() == nullptr;
        if (m_OwnMapper)
            InstallManager<ScriptMapper>(ManagerContext::kScriptMapper);
    }
    void TearDown() override
    {
        objects.DestroyAll();
        for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroySingleObject(object);
        if (m_OwnMapper)
            RemoveManager(ManagerContext::kScriptMapper);
        ShaderObjectsTest::TearDown();
    }
    // The object, destroyed at the end of the test.
    template<class T>
    T& Own(T* object)
    {
        m_Owned.push_back(object->GetInstanceID());
        return *object;
    }
    // A shader of one pass with these properties, then whatever tail follows its sub-shader.
    Shader* MakeOnePassShader(const std::string& name, const std::string& properties, const std::string& tail = "")
    {
        return MakeShader("Shader \"" + name + "\" { Properties { " + properties + " } SubShader { Pass { "
            "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } " + tail + " }");
    }

    GfxDeviceNull m_Device;
    TerrainTestObjects objects;

private:
    std::vector<int> m_Owned;
    bool m_OwnMapper = false;
};
