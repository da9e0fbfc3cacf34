// The forward loop draws every object with the reflection probes of its
// copy of the manager's sampling data: an object inside a cube probe's box
// sees the probe's texture, one outside it and one that uses no probes the
// default reflection.
#include <gtest/gtest.h>
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Graphics/RenderTexture.h"

namespace reflection_probe_forward_loop_tests
{
class ReflectionProbeForwardLoopTest : public ForwardLoopFixture
{
protected:
    void SetUp() override
    {
        ForwardLoopFixture::SetUp();
        ASSERT_NE(nullptr, GetReflectionProbesPtr());
        ASSERT_TRUE(GetReflectionProbes().GetActiveProbes().empty());
    }
    void TearDown() override
    {
        ForwardLoopFixture::TearDown();
        for (Object* object : m_Textures)
            DestroySingleObject(object);
        GetReflectionProbes().UpdateSampleData();
    }
    // A node of the given reflection usage, sampled by its own bounds.
    void AddSamplingNode(const Vector3f& position, int usage, Shader* shader)
    {
        NodeDesc desc;
        desc.shader = shader;
        desc.position = position;
        RenderNode& node = m_Scene->queue.GetNode(AddNode(desc));
        node.sharedData.flags.SetReflectionProbeUsage(usage);
        node.reflectionProbeBounds = node.sharedData.transformInfo.worldAABB;
    }
    std::vector<Object*> m_Textures;
};

TEST_F(ReflectionProbeForwardLoopTest, ObjectsDrawWithTheProbeWhoseBoxTheyAreInOrTheDefaultReflection)
{
    GameObject& gameObject = CreateGameObject("Probe", "Transform", "ReflectionProbe", nullptr);
    m_Objects.push_back(&gameObject);
    ReflectionProbe& probe = *gameObject.QueryComponent<ReflectionProbe>();
    RenderTexture* baked = ProduceForTests<RenderTexture>();
    m_Textures.push_back(baked);
    probe.SetBakedTexture(PPtr<Texture>(baked->GetInstanceID()));
    GetReflectionProbes().UpdateSampleData();
    const uint32_t probeTexture = baked->GetTextureID().m_ID;
    const uint32_t defaultTexture = GetReflectionProbes().GetContext().defaultSample.probes[0].texture.m_ID;
    ASSERT_NE(probeTexture, defaultTexture);

    Shader* shader = MakeShaderWithModes({ Prismel::kLightModeForwardBase });
    AddSamplingNode(Vector3f(0, 0, 0), kReflectionProbeUsageBlend, shader);      // inside the 10-unit box
    AddSamplingNode(Vector3f(100, 0, 0), kReflectionProbeUsageBlend, shader);    // outside it
    AddSamplingNode(Vector3f(0.5f, 0, 0), kReflectionProbeUsageOff, shader);     // uses no probes
    Render();

    ASSERT_EQ(3u, m_DrawReflections.size()) << testing::PrintToString(Draws());
    const std::vector<std::string> draws = Draws();
    for (size_t i = 0; i < draws.size(); ++i)
    {
        const uint32_t expected = draws[i] == "draw 0.0" ? probeTexture : defaultTexture;
        EXPECT_EQ(expected, m_DrawReflections[i]) << draws[i];
    }
}
}  // namespace reflection_probe_forward_loop_tests
