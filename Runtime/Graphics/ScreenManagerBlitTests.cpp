// The screen manager's lower-resolution blit: the texture object sized to
// the screen and the "Hidden/BlitCopy" material sampling it, made once and
// applied, on the null device; engine clean-up destroying either object
// first leaves no dangling use.
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/LowerResBlitTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // The name is the one the screen manager looks up, _MainTex is the property it binds the blit
    // texture to, and the single pass makes one successful SetBlitMaterial count as exactly one
    // applied pass.
    const char* kBlitCopyText =
        "Shader \"Hidden/BlitCopy\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} } "
        "SubShader { Pass { ZTest Always Cull Off ZWrite Off "
        "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";

    // Puts a script mapper of its own into the manager context, so each test decides whether the
    // blit shader can be found, and gives the screen manager a 640 x 360 window. Width and height
    // differ, so swapped axes would show.
    class ScreenBlitTest : public ShaderObjectsTest
    {
    protected:
        // Bases are constructed before members, so m_Device is not yet alive here and the base
        // constructor must not call into it.
        ScreenBlitTest() : ShaderObjectsTest(m_Device) {}
        void SetUp() override
        {
            ShaderObjectsTest::SetUp();
            // Saved because the context is shared by the whole process; TearDown puts this mapper
            // back.
            m_SavedMapper = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
            m_Mapper = Keep(MakeShaderObject<ScriptMapper>());
            SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
            m_Screen.reset(new HeadlessScreenManager());
            m_Screen->SetResolutionImmediate(640, 360, false, 60);
        }
        void TearDown() override
        {
            // The screen manager destroys its blit objects while the device is the test's.
            m_Screen.reset();
            SetManagerPtrInContext(ManagerContext::kScriptMapper, m_SavedMapper);
            ShaderObjectsTest::TearDown();
        }
        // Counts the recorded device calls since the last ClearCalls whose first 20 characters,
        // the whole length of the name, match; the arguments that follow in the string do not
        // matter.
        int AppliedPasses() const
        {
            const std::vector<std::string>& calls = m_Device.GetCalls();
            return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                                  [](const std::string& c) { return c.compare(0, 20, "SetShadersThreadable") == 0; }));
        }

        // Declared before m_Screen, so it is destroyed after it should the screen manager still
        // exist at that point.
        GfxDeviceNull m_Device;
        std::unique_ptr<HeadlessScreenManager> m_Screen;
        ScriptMapper* m_Mapper = nullptr;
        Object* m_SavedMapper = nullptr;
    };
}

TEST_F(ScreenBlitTest, TheBlitTextureIsAScreenSizedTextureWithNothingToReadOrUpload)
{
    // Asking whether there is a texture must not make one; only GetBlitTexture does.
    EXPECT_FALSE(m_Screen->HasBlitTexture());
    LowerResBlitTexture* texture = m_Screen->GetBlitTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(m_Screen->HasBlitTexture());
    EXPECT_EQ(m_Screen->GetBlitTexture(), texture);
    EXPECT_EQ(texture->GetHideFlags(), 61);
    EXPECT_TRUE(texture->IsDerivedFrom(Texture::GetClassIDStatic()));
    EXPECT_EQ(texture->GetDimension(), 2);
    EXPECT_EQ(texture->GetStorageMemorySize(), 0);
    EXPECT_FALSE(texture->ExtractImageImpl(nullptr, 0, false, 0));
    // Drops whatever making the texture recorded, so the empty list below speaks only of upload,
    // settings and unload.
    m_Device.ClearCalls();
    texture->UploadToGfxDevice();
    texture->ApplySettings();
    texture->UnloadFromGfxDevice(true);
    EXPECT_TRUE(m_Device.GetCalls().empty());
}

TEST_F(ScreenBlitTest, TheBlitMaterialSamplesTheScreenSizedTextureAndIsMadeOnce)
{
    Shader* shader = MakeShader(kBlitCopyText);
    // The shader has to be in the mapper before SetBlitMaterial, which looks it up when it makes
    // the material.
    m_Mapper->AddShader(*shader);
    m_Device.ClearCalls();
    m_Screen->SetBlitMaterial();
    Material* material = m_Screen->GetBlitMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetShader(), shader);
    EXPECT_EQ(material->GetHideFlags(), 61);
    LowerResBlitTexture* texture = m_Screen->GetBlitTexture();
    EXPECT_EQ(material->GetTexture(Prismel::FastPropertyName("_MainTex")), texture);
    EXPECT_EQ(texture->GetDataWidth(), 640);
    EXPECT_EQ(texture->GetDataHeight(), 360);
    EXPECT_FLOAT_EQ(texture->GetTexelSizeX(), 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(texture->GetTexelSizeY(), 1.0f / 360.0f);
    EXPECT_EQ(AppliedPasses(), 1);

    // A later call follows the screen's size with the same objects.
    m_Screen->SetResolutionImmediate(320, 200, false, 60);
    m_Screen->SetBlitMaterial();
    EXPECT_EQ(m_Screen->GetBlitMaterial(), material);
    EXPECT_EQ(m_Screen->GetBlitTexture(), texture);
    EXPECT_EQ(texture->GetDataWidth(), 320);
    EXPECT_FLOAT_EQ(texture->GetTexelSizeY(), 1.0f / 200.0f);
    // The call list was not cleared in between, so 2 means one pass for each SetBlitMaterial call.
    EXPECT_EQ(AppliedPasses(), 2);
}

TEST_F(ScreenBlitTest, WithoutTheShaderNothingIsAppliedAndAnErrorSaysWhy)
{
    LogCapture log;
    m_Device.ClearCalls();
    m_Screen->SetBlitMaterial();
    EXPECT_EQ(m_Screen->GetBlitMaterial(), nullptr);
    EXPECT_NE(log.Text().find("Hidden/BlitCopy"), std::string::npos);
    EXPECT_EQ(AppliedPasses(), 0);
    // The missing shader stops the material but not the sizing: the texture already has the
    // screen's 640 pixels.
    EXPECT_EQ(m_Screen->GetBlitTexture()->GetDataWidth(), 640);
}

TEST_F(ScreenBlitTest, ObjectsDestroyedByTheEngineCleanUpAreMadeAgainInsteadOfUsed)
{
    m_Mapper->AddShader(*MakeShader(kBlitCopyText));
    m_Screen->SetBlitMaterial();
    Material* material = m_Screen->GetBlitMaterial();
    ASSERT_NE(material, nullptr);
    // The engine's object clean-up runs before the screen manager goes.
    DestroySingleObject(material);
    DestroySingleObject(m_Screen->GetBlitTexture());
    // Both answers come from an instance ID lookup, so the destroyed objects read as absent
    // although the screen manager still holds their old pointers.
    EXPECT_FALSE(m_Screen->HasBlitTexture());
    EXPECT_EQ(m_Screen->GetBlitMaterial(), nullptr);
    // The shader is still in the mapper, so this call can make both objects afresh.
    m_Screen->SetBlitMaterial();
    ASSERT_NE(m_Screen->GetBlitMaterial(), nullptr);
    EXPECT_EQ(m_Screen->GetBlitMaterial()->GetTexture(Prismel::FastPropertyName("_MainTex")), m_Screen->GetBlitTexture());
    // A material that outlives its texture samples the new one.
    Material* kept = m_Screen->GetBlitMaterial();
    // Only the texture goes this time. The surviving material must be given the new texture, or
    // its _MainTex would still name the destroyed one.
    DestroySingleObject(m_Screen->GetBlitTexture());
    m_Screen->SetBlitMaterial();
    EXPECT_EQ(m_Screen->GetBlitMaterial(), kept);
    EXPECT_EQ(kept->GetTexture(Prismel::FastPropertyName("_MainTex")), m_Screen->GetBlitTexture());
    // The screen manager destroys what is still alive when it goes.
    const int materialID = m_Screen->GetBlitMaterial()->GetInstanceID();
    // Both IDs are taken while the objects live; after the reset the pointers may no longer be
    // followed, but an ID can still be looked up.
    const int textureID = m_Screen->GetBlitTexture()->GetInstanceID();
    m_Screen.reset();
    EXPECT_EQ(Object::IDToPointer(materialID), nullptr);
    EXPECT_EQ(Object::IDToPointer(textureID), nullptr);
}
