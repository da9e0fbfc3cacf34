// Lines, trails, projectors, skyboxes, lens flares, occlusion areas and
// portals and the geometry utility from C#, over the real runtime: what
// each row stores, the corrections and messages of the components, the
// points a shorter or longer position array leaves, and the plane arrays
// the geometry rows refuse or read only in part.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/OcclusionArea.h"
#include "Runtime/Camera/OcclusionPortal.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Graphics/TrailRenderer/TrailRenderer.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Testing/LogCapture.h"

namespace
{
    // Points and Floats are the two bridges the tests use: one turns native line state into text
    // that a single comparison covers, the other builds the managed arrays the geometry scripts
    // take.
    class SceneEffectsBindingsTest : public ScriptObjectsTest
    {
    protected:
        SceneEffectsBindingsTest() : ScriptObjectsTest("SceneEffectScripts") {}

        // Gives the count, a colon and each x cut to an int, so points at x 10, 11 and 12 read as
        // "3: 10 11 12" and an empty line as "0:". The y and z values don't show here; a test that
        // cares about them has to read the position itself.
        static std::string Points(const LineRenderer& line)
        {
            std::string text = std::to_string(line.GetVertexCount()) + ":";
            for (int i = 0; i < line.GetVertexCount(); i++)
                text += " " + std::to_string(int(line.GetPosition(i).x));
            return text;
        }

        // The array is made in the calling thread's current domain. An empty vector gives an array
        // of length 0, not null, which is what the "no planes" case relies on.
        static MonoArray* Floats(const std::vector<float>& values)
        {
            MonoArray* array = mono_array_new(mono_domain_get(), mono_get_single_class(), values.size());
            for (size_t i = 0; i < values.size(); i++)
                mono_array_set(array, float, i, values[i]);
            return array;
        }
    };
}

TEST_F(SceneEffectsBindingsTest, TheVertexCountAndPositionsOfALineAndTheMessagesOfOutOfRangeWrites)
{
    LineRenderer& line = MakeWith<LineRenderer>("LineRenderer");
    int count = -3;
    {
        // The capture is confined to this block so that a message from a later call can't satisfy
        // the search.
        LogCapture capture;
        // A negative count is logged, not thrown: the script call still ends with "ok" and the
        // line is empty afterwards.
        EXPECT_EQ("ok", CallString("SetVertexCount", {Wrap(&line), &count}));
        EXPECT_NE(std::string::npos, capture.Text().find("LineRenderer.SetVertexCount: Vertex count can't be set to negative value!"));
        EXPECT_EQ("0:", Points(line));
    }
    count = 3;
    CallString("SetVertexCount", {Wrap(&line), &count});
    {
        // Five positions onto three points: three are copied, the rest is reported.
        LogCapture capture;
        int five = 5;
        EXPECT_EQ("ok", CallString("SetPositions", {Wrap(&line), &five}));
        EXPECT_NE(std::string::npos, capture.Text().find("LineRenderer.SetPosition index out of bounds!"));
        EXPECT_EQ("3: 10 11 12", Points(line));
    }
    // Growing the line keeps its three points. The table below starts from this four-point state.
    count = 4;
    CallString("SetVertexCount", {Wrap(&line), &count});
    // A point the count adds starts at the origin.
    EXPECT_EQ("4: 10 11 12 0", Points(line));
    // Points shows only x, so the origin's y is read directly.
    EXPECT_EQ(0.0f, line.GetPosition(3).y);
    struct Case
    {
        const char* call;
        int index;
        const char* points;
        bool reported;
    };
    // The rows share one line and run in order, so each expected text includes what earlier rows
    // left: the 7 written by the second row appears in the rows after it. Valid indices are 0 to
    // 3, and -1 and 4 are the nearest ones outside. An empty array is accepted without a message.
    const Case cases[] = {
        // Two positions onto four points replace the first two only.
        {"SetPositions", 2, "4: 10 11 12 0", false},
        {"SetPosition", 1, "4: 10 7 12 0", false},
        {"SetPosition", -1, "4: 10 7 12 0", true},
        {"SetPosition", 4, "4: 10 7 12 0", true},
        {"SetPositions", 0, "4: 10 7 12 0", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.call << " " << c.index);
        LogCapture capture;
        // Arguments travel as void pointers, which can't be taken from the const case, so the
        // index is copied into a local that lives through the call.
        int index = c.index;
        float x = 7;
        std::vector<void*> args = {Wrap(&line), &index};
        // Only SetPosition has an x parameter; the argument list has to match the script method's
        // parameters.
        if (std::string(c.call) == "SetPosition")
            args.push_back(&x);
        EXPECT_EQ("ok", CallString(c.call, args));
        // Compared in both directions: a write in range must not log the message either.
        EXPECT_EQ(c.reported, capture.Text().find("LineRenderer.SetPosition index out of bounds!") != std::string::npos) << capture.Text();
        EXPECT_EQ(c.points, Points(line));
    }
    // With -1 the script answers that positions is null. Null is an exception, unlike the empty
    // array above, and the points stay as they were.
    int none = -1;
    EXPECT_EQ("ArgumentException: positions is null", CallString("SetPositions", {Wrap(&line), &none}));
    EXPECT_EQ("4: 10 7 12 0", Points(line));
}

TEST_F(SceneEffectsBindingsTest, LineColoursAreClampedAndRoundedToBytesAndWidthsAreStoredAsGiven)
{
    LineRenderer& line = MakeWith<LineRenderer>("LineRenderer");
    // Read before the call, because the script is expected to leave the opposite value; this way
    // the test doesn't depend on the default.
    const bool worldSpace = line.GetUseWorldSpace();
    // The red of 1.5 ends as byte 255, while the widths -2 and 40 come back unchanged, although
    // one is negative.
    float red = 1.5f, start = -2.0f, end = 40.0f;
    EXPECT_EQ("ok", CallString("SetLook", {Wrap(&line), &red, &start, &end}));
    const LineRendererParameters& parameters = line.GetParameters();
    // 0.5 × 255 = 127.5 rounds up; 0.998 × 255 = 254.49 rounds down.
    EXPECT_EQ(ColorRGBA32(255, 128, 0, 255), parameters.startColor);
    EXPECT_EQ(ColorRGBA32(0, 51, 254, 64), parameters.endColor);
    EXPECT_EQ(-2.0f, parameters.startWidth);
    EXPECT_EQ(40.0f, parameters.endWidth);
    EXPECT_NE(worldSpace, line.GetUseWorldSpace());
}

TEST_F(SceneEffectsBindingsTest, TrailSettingsAreStoredUncheckedAndClearEmptiesTheTrail)
{
    TrailRenderer& trail = MakeWith<TrailRenderer>("TrailRenderer");
    // A negative time and a negative end width are chosen on purpose: both must read back as
    // given, with no clamp to zero.
    float time = -1.0f, start = 0.5f, end = -3.0f;
    bool autodestruct = true;
    EXPECT_EQ("-1 0.5 -3 True", CallString("Trail", {Wrap(&trail), &time, &start, &end, &autodestruct}));
    EXPECT_EQ(-1.0f, trail.GetTime());
    EXPECT_TRUE(trail.GetAutodestruct());
    EXPECT_EQ(0, trail.GetPointCount());
}

TEST_F(SceneEffectsBindingsTest, EachProjectorSetterLetsTheProjectorCorrectItsFrustum)
{
    // Each case starts from a reset projector (near 0.1, far 100, fov 60,
    // aspect 1, perspective, size 10); the text is near far fov aspect ortho size.
    struct Step
    {
        const char* property;
        float value;
    };
    // Steps run in order because a correction can depend on values set earlier, such as the near
    // plane or the orthographic flag.
    struct Case
    {
        std::vector<Step> steps;
        const char* read;
    };
    // Example: near 5 leaves far at 100; far 2 would then lie before the near plane, so it becomes
    // 5 + 0.01 = 5.01. Aspect, size and field of view are kept away from zero by 1E-08, and a
    // field of view of -1e-9 keeps its sign. In orthographic mode with near 1, far 1.005 is pushed
    // up to 1.01 and far 0.995 down to 0.99.
    const Case cases[] = {
        {{{"near", 0}}, "0.01 100 60 1 False 10"},
        {{{"near", 5}, {"far", 2}}, "5 5.01 60 1 False 10"},
        {{{"aspect", 0}}, "0.1 100 60 1E-08 False 10"},
        {{{"fov", -1e-9f}}, "0.1 100 -1E-08 1 False 10"},
        {{{"size", 0}}, "0.1 100 60 1 False 1E-08"},
        // Orthographic: only a far plane within 0.01 of the near one moves, to its own side.
        {{{"orthographic", 1}, {"near", 0}}, "0 100 60 1 True 10"},
        {{{"near", 1}, {"far", 1.5f}, {"orthographic", 1}, {"far", 1.005f}}, "1 1.01 60 1 True 10"},
        {{{"orthographic", 1}, {"near", 1}, {"far", 0.995f}}, "1 0.99 60 1 True 10"},
    };
    for (const Case& c : cases)
    {
        // A new projector for each case, so no correction carries over from the one before.
        Projector& projector = MakeWith<Projector>("Projector");
        std::string read;
        for (const Step& step : c.steps)
        {
            float value = step.value;
            // Each step overwrites the text, so only the state after the last step is compared.
            read = CallString("Projector", {Wrap(&projector), String(step.property), &value});
        }
        SCOPED_TRACE(c.steps.back().property);
        EXPECT_EQ(c.read, read);
    }
    Projector& projector = MakeWith<Projector>("Projector");
    // The mask goes through the same float parameter as the other properties; as an integer, -1
    // has all 32 bits set, hence 0xFFFFFFFF.
    float all = -1;
    EXPECT_EQ("-1", CallString("Projector", {Wrap(&projector), String("ignore"), &all}));
    EXPECT_EQ(0xFFFFFFFFu, projector.GetIgnoreLayers());
}

TEST_F(SceneEffectsBindingsTest, ProjectorAndSkyboxMaterialsAndTheFlaresEntryFollowingItsLensFlare)
{
    Projector& projector = MakeWith<Projector>("Projector");
    Skybox& skybox = MakeWith<Skybox>("Skybox");
    Material* material = ProduceForTests<Material>();
    EXPECT_EQ("True True True True", CallString("Materials", {Wrap(&projector), Wrap(&skybox), Wrap(material)}));
    // Both materials are null once the script returns, so null is a value these setters accept.
    EXPECT_EQ(nullptr, projector.GetMaterial());
    EXPECT_EQ(nullptr, skybox.GetMaterial());

    // A flare of an active object holds a slot of the flare manager, which
    // each setter updates at once; a disabled one only stores.
    Flare* flare = ProduceForTests<Flare>();
    LensFlare& lens = MakeWith<LensFlare>("LensFlare");
    // An assertion that stops the test, because the handle is used as an index below and -1 cast
    // to size_t would be far out of range.
    ASSERT_NE(-1, lens.GetHandle());
    float brightness = 0.75f;
    // The fade speed reads back as twice the brightness: 1.5 for 0.75 here, and 4 for 2 in the
    // disabled case below.
    EXPECT_EQ("True 0.75 1.5 0.25 0.75", CallString("Flare", {Wrap(&lens), Wrap(flare), &brightness}));
    // The handle is the index of this component's slot. The reads of the entry all come before the
    // second lens flare is made, since that may add to the list.
    const FlareManager::FlareEntry& entry = GetFlareManager().GetFlares()[size_t(lens.GetHandle())];
    EXPECT_EQ(0.75f, entry.brightness);
    EXPECT_EQ(1.5f, entry.fadeSpeed);
    EXPECT_EQ(flare->GetInstanceID(), entry.flare.GetInstanceID());
    EXPECT_EQ(0.5f, entry.color.g);

    LensFlare& off = MakeWith<LensFlare>("LensFlare");
    off.SetEnabled(false);
    // Disabling gave up the slot, so the values checked below can only come from the component
    // itself.
    ASSERT_EQ(-1, off.GetHandle());
    brightness = 2.0f;
    EXPECT_EQ("True 2 4 0.25 0.75", CallString("Flare", {Wrap(&off), nullptr, &brightness}));
    EXPECT_EQ(2.0f, off.GetBrightness());
    EXPECT_EQ(nullptr, off.GetFlare());
    DestroySingleObject(flare);
    DestroySingleObject(material);
}

TEST_F(SceneEffectsBindingsTest, OcclusionAreasStoreTheirBoxAndAnUnregisteredPortalOnlyItsFlag)
{
    // The null pointer ends the variable list of component names.
    GameObject& gameObject = CreateGameObject("Occlusion", "Transform", "OcclusionArea", "OcclusionPortal", nullptr);
    m_Objects.push_back(gameObject.GetInstanceID());
    OcclusionArea& area = *gameObject.QueryComponent<OcclusionArea>();
    OcclusionPortal& portal = *gameObject.QueryComponent<OcclusionPortal>();
    // The precondition of the test: the portal has no index yet, and the check at the end shows
    // that setting the flag doesn't give it one.
    ASSERT_EQ(-1, portal.GetPortalIndex());
    bool open = false;
    EXPECT_EQ("1 2 3 | -4 5 0.5 | False", CallString("Occlusion", {Wrap(&area), Wrap(&portal), &open}));
    EXPECT_EQ(Vector3f(1, 2, 3), area.GetSize());
    EXPECT_EQ(Vector3f(-4, 5, 0.5f), area.GetCenter());
    EXPECT_FALSE(portal.GetIsOpen());
    EXPECT_EQ(-1, portal.GetPortalIndex());
}

TEST_F(SceneEffectsBindingsTest, FrustumPlanesOfTheIdentityPointIntoTheUnitCubeAndAShortArrayIsRefused)
{
    std::vector<float> identity(16, 0.0f);
    // These four indices are the diagonal in both row and column order, so the identity can't tell
    // the two layouts apart; the perspective matrix below does.
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
    // The 6 is the number of planes. Each plane is a normal and a distance, with the inside where
    // normal · point + distance is not negative: 1 0 0 1 keeps x >= -1 and -1 0 0 1 keeps x <= 1.
    EXPECT_EQ("6 | 1 0 0 1 | -1 0 0 1 | 0 1 0 1 | 0 -1 0 1 | 0 0 1 1 | 0 0 -1 1", CallString("FrustumPlanes", {Floats(identity)}));
    // A row-major perspective matrix (near 1, far 3): its near plane lies at z = -1, facing -z.
    const std::vector<float> perspective = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -3, 0, 0, -1, 0};
    // The fourth row plus the third is 0 0 -3 -3, which normalises to 0 0 -1 -1 and keeps z <= -1.
    // Summing columns instead would give 0 0 -5 -1, so a transposed reading fails the search.
    const std::string planes = CallString("FrustumPlanes", {Floats(perspective)});
    EXPECT_NE(std::string::npos, planes.find("| 0 0 -1 -1 |")) << planes;
    struct Case
    {
        int length;
        const char* outcome;
    };
    // Lengths 5 and 6 sit on either side of the limit, and 9 shows that a longer array is
    // accepted.
    const Case cases[] = {
        {-1, "ArgumentException: The planes array must hold at least 6 planes."},
        {5, "ArgumentException: The planes array must hold at least 6 planes."},
        {6, "ok"},
        {9, "ok"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        int length = c.length;
        EXPECT_EQ(c.outcome, CallString("ExtractInto", {&length}));
    }
}

TEST_F(SceneEffectsBindingsTest, ABoxIsOutsideOnlyWhenWhollyBehindOneOfTheFirst32Planes)
{
    // The box is fixed at 0 with extent 1 in y and z. The planes used here have their normals
    // along x, so only the x values decide the result.
    auto test = [&](const std::vector<float>& planes, float centreX, float extentX) {
        float cy = 0, cz = 0, ey = 1, ez = 1;
        return CallString("TestPlanesAABB", {Floats(planes), &centreX, &cy, &cz, &extentX, &ey, &ez});
    };
    const std::vector<float> keepPositiveX = {1, 0, 0, 0};
    // Builds planes facing +x, with the zero-based index naming the one that rejects. For a box at
    // x = 0 with extent 1 the farthest reach is 1 + 1000 on an accepting plane and 1 - 1000 = -999
    // on the rejecting one.
    auto planes = [](int count, int rejecting) {
        std::vector<float> values;
        for (int i = 0; i < count; i++)
        {
            const float d = i == rejecting ? -1000.0f : 1000.0f;
            values.insert(values.end(), {1, 0, 0, d});
        }
        return values;
    };
    struct Case
    {
        const char* what;
        std::vector<float> planes;
        float centreX;
        const char* inside;
    };
    // With extent 1, a centre of -1 reaches exactly 0 on the plane x = 0 and counts as inside,
    // while -1.001 reaches -0.001 and is outside. Without planes nothing can reject, even at -100.
    // Index 31 is the last plane tested and index 32 the first one ignored.
    const Case cases[] = {
        {"no planes", {}, -100, "True"},
        {"touching from the positive side", keepPositiveX, -1, "True"},
        {"just behind", keepPositiveX, -1.001f, "False"},
        {"six planes, the sixth rejecting", planes(6, 5), 0, "False"},
        {"the 32nd of 33 rejecting", planes(33, 31), 0, "False"},
        {"the 33rd of 40 rejecting: not tested", planes(40, 32), 0, "True"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.inside, test(c.planes, c.centreX, 1));
    }
}
