// LOD groups from C#, over the real runtime: levels set and read back
// through the records' runtime offsets (with their renderer arrays kept
// across a collection), the clamps, the refusals that keep the old levels,
// the cap of eight levels and the cross-fade duration check.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Testing/LogCapture.h"

namespace
{
    // Each test starts with one game object that carries a group and a mesh renderer. Levels go in
    // through the script and are checked both in the string it returns and on the native group, so
    // a fault on either side of the binding shows.
    class LODBindingsTest : public ScriptObjectsTest
    {
    protected:
        LODBindingsTest() : ScriptObjectsTest("LODScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // The nullptr ends the list of component names.
            GameObject& gameObject = CreateGameObject("Tree", "Transform", "LODGroup", "MeshRenderer", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            m_Group = gameObject.QueryComponent<LODGroup>();
            m_Renderer = gameObject.QueryComponent<MeshRenderer>();
        }
        // Builds a managed float array. Floats hold no references, so the elements need no write
        // barrier.
        static MonoArray* Floats(const std::vector<float>& values)
        {
            MonoArray* array = mono_array_new(mono_domain_get(), mono_get_single_class(), values.size());
            for (size_t i = 0; i < values.size(); i++)
                mono_array_set(array, float, i, values[i]);
            return array;
        }
        // Passes one renderer together with the heights and fade widths. The string that comes
        // back lists the levels the group holds after the call, which is how a refused call shows
        // the old ones.
        std::string SetLODs(const std::vector<float>& heights, const std::vector<float>& fades)
        {
            return CallString("SetLODs", {Wrap(m_Group), Wrap(m_Renderer), Floats(heights), Floats(fades)});
        }

        std::string CallCrossFade(float duration) { return CallString("CrossFade", {&duration}); }

        LODGroup* m_Group = nullptr;
        MeshRenderer* m_Renderer = nullptr;
    };
}

TEST_F(LODBindingsTest, LevelsAreClampedStoredAndReadBackWithTheirRenderers)
{
    // Each level reads as height, fade width and renderer. Height -0.5 is stored as 0, fade width
    // 2 as 1 and fade width -1 as 0.
    const std::string three = "3: 0.6 0.5 MeshRenderer | 0.3 1 MeshRenderer | 0 0 MeshRenderer";
    EXPECT_EQ(three, SetLODs({0.6f, 0.3f, -0.5f}, {0.5f, 2, -1}));
    // An assertion rather than an expectation, because the next line indexes level 1.
    ASSERT_EQ(3, m_Group->GetLODCount());
    EXPECT_EQ(PPtr<Renderer>(m_Renderer), m_Group->GetLOD(1).renderers[0].renderer);
    // Height 1.5 clamps to 1. These two levels replace the three above and are what every refused
    // call below must leave in place.
    EXPECT_EQ("2: 1 0 MeshRenderer | 0.5 0 MeshRenderer", SetLODs({1.5f, 0.5f}, {0, 0}));
    struct Case
    {
        std::vector<float> heights;
        const char* logged;
    };
    // Equal neighbours are refused as well as rising ones: 0.5 after 0.5, and 0.4 after 0.2 even
    // though the third level falls again.
    const Case refused[] = {
        {{0.5f, 0.5f}, "SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to a higher detail LOD level."},
        {{0.2f, 0.4f, 0.1f}, "SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to a higher detail LOD level."},
        // Both clamp to 1: equal, so refused as well.
        {{3, 2}, "SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to a higher detail LOD level."},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.heights.size());
        // A new capture for each case, so a message logged by an earlier case cannot satisfy the
        // search.
        LogCapture capture;
        EXPECT_EQ("2: 1 0 MeshRenderer | 0.5 0 MeshRenderer", SetLODs(c.heights, std::vector<float>(c.heights.size(), 0)));
        EXPECT_NE(std::string::npos, capture.Text().find(c.logged)) << capture.Text();
    }
    EXPECT_EQ("ArgumentNullException: Value cannot be null.\nParameter name: lods",
              CallString("SetLODs", {Wrap(m_Group), Wrap(m_Renderer), nullptr, nullptr}));
}

TEST_F(LODBindingsTest, MoreThanEightLevelsAreCutToEightWithAWarning)
{
    std::vector<float> heights;
    // The heights run 0.9, 0.81 and so on down to 0.09, strictly falling and inside [0, 1].
    // Neither the order check nor the clamp has anything to object to, which leaves the cap as the
    // one cause of a log entry.
    for (int i = 0; i < 10; i++)
        heights.push_back(0.9f - 0.09f * float(i));
    MonoTest::LogSink sink;
    const std::string levels = SetLODs(heights, std::vector<float>(heights.size(), 0));
    // A find result of 0 anchors the match at the start: the count is 8 and the first level kept
    // is the first one passed, so the cut takes the last two.
    EXPECT_EQ(0u, levels.find("8: 0.9 0 MeshRenderer")) << levels;
    EXPECT_EQ(8, m_Group->GetLODCount());
    ASSERT_EQ(1u, sink.Entries().size()) << sink.Text();
    EXPECT_EQ(0u, sink.Entries()[0].message.find("SetLODs: Attempting to set more then the maximum number of LODS (8) clamping")) << sink.Text();
    // Called from a script, the record names the script's line, by the
    // path the repository gives its source.
    EXPECT_EQ("Runtime/Mono/Managed/Tests/LODScripts.cs", sink.Entries()[0].file);
}

TEST_F(LODBindingsTest, TheCrossFadeDurationMustBePositiveAndTheGroupsSettingsAreStored)
{
    // The getter answers 0 without a manager, and the lines below dereference it, so the test
    // stops here if there is none.
    ASSERT_NE(nullptr, GetLODGroupManagerPtr());
    // The duration is shared by all groups, so the old value is kept and put back once the checks
    // are done.
    const float before = GetLODGroupManagerPtr()->GetCrossFadeAnimationDuration();
    EXPECT_EQ("0.25", CallCrossFade(0.25f));
    // Zero is the boundary and is refused like a negative value. After each refusal the manager
    // must still hold the 0.25 set above.
    for (float bad : {0.0f, -1.0f})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ("ArgumentException: Duration must be positive.", CallString("CrossFade", {&bad}));
        EXPECT_EQ(0.25f, GetLODGroupManagerPtr()->GetCrossFadeAnimationDuration());
    }
    GetLODGroupManagerPtr()->SetCrossFadeAnimationDuration(before);

    // Gives the group two levels before its settings are changed. In the expected string 4, 1 and
    // True are the three values passed in.
    SetLODs({0.6f, 0.3f}, {0, 0});
    float size = 4;
    int fadeMode = 1;
    bool animate = true;
    EXPECT_EQ("4 1 True 2 2", CallString("Settings", {Wrap(m_Group), &size, &fadeMode, &animate}));
}
