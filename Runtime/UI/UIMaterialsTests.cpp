// The canvas UI's shared materials: made from the script mapper's shader,
// named, engine-internal, kept, and made again after being destroyed; the
// engine's default shader when the mapper has none.
#include <gtest/gtest.h>
#include <memory>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/UI/UIMaterials.h"

namespace
{
    // Puts an empty script mapper into the manager slot for each test, so that only shaders the
    // test itself adds can be found by name.
    class UIMaterialsTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            m_Mapper = ProduceForTests<ScriptMapper>();
            m_Kept.push_back(m_Mapper);
            m_MapperSlot.reset(new ManagerSlotScope(ManagerContext::kScriptMapper, m_Mapper));
        }
        void TearDown() override
        {
            // The materials sit in statics that outlive a test, so they are destroyed here and the
            // next test builds its own from its own mapper. A getter not yet called makes its
            // material just to have it destroyed. This runs while the mapper is still in its slot.
            for (Material* m : {UI::GetDefaultUIMaterial(), UI::GetETC1SupportedCanvasMaterial()})
                if (m != nullptr)
                    DestroySingleObject(m);
            // Undone in the reverse order of SetUp: the slot is given up before the base fixture
            // tears down.
            m_MapperSlot.reset();
            RenderLoopTestBase::TearDown();
        }
        // Inside the fixture this name hides the engine's Shader class, which is why the tests
        // write ::Shader.
        static FakeShaderDesc Shader(const char* name)
        {
            FakeShaderDesc desc;
            desc.name = name;
            desc.subShaders.resize(1);
            desc.subShaders[0].passes.resize(1);
            return desc;
        }
        ScriptMapper* m_Mapper = nullptr;
        std::unique_ptr<ManagerSlotScope> m_MapperSlot;
    };
}

TEST_F(UIMaterialsTest, TheSharedMaterialsUseTheMappersShadersAndAreKept)
{
    ::Shader* ui = MakeFakeShader(Shader("UI/Default"));
    ::Shader* etc1 = MakeFakeShader(Shader("UI/DefaultETC1"));
    m_Mapper->AddShader(*ui);
    m_Mapper->AddShader(*etc1);
    Material* material = UI::GetDefaultUIMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetShader(), ui);
    EXPECT_STREQ(material->GetName(), "Default UI Material");
    EXPECT_EQ(material->GetHideFlags(), 61);
    EXPECT_EQ(UI::GetDefaultUIMaterial(), material) << "later calls return the same material";
    Material* alpha = UI::GetETC1SupportedCanvasMaterial();
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->GetShader(), etc1);
    EXPECT_STREQ(alpha->GetName(), "ETC1 Supported UI Material");

    // Only the default material is destroyed, and its getter must then look the shader up again.
    DestroySingleObject(material);
    Material* again = UI::GetDefaultUIMaterial();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetShader(), ui) << "a destroyed material is made again";
}

TEST_F(UIMaterialsTest, WithoutTheShaderTheMaterialFallsBackToTheDefaultShader)
{
    // No shader was added to the mapper, so the lookup by name finds nothing.
    Material* material = UI::GetDefaultUIMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetShader(), ::Shader::GetDefault());
}
