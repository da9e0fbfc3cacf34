// The terrain script API on the real runtime, driven from the C# of
// TerrainScriptApiScripts.cs: terrain data (limits, creation, heights
// against an independent rounding and interpolation, alphamaps, trees,
// prototypes, details) and the Terrain, Tree and TerrainCollider
// components, over the physics kit's simulating backend and a terrain
// manager of the fixture's own (or none). The bulk members' checks are
// driven with arrays that disagree with their rectangles through the
// internal members, as the engine assembly's own code could pass them.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainScriptBindings.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"

namespace
{
    // Runs the tests in a playing world and puts the previous play state and terrain manager back
    // afterwards, so tests that replace the manager do not affect later ones. A test makes its
    // data either through objects or through ScriptData, and both are destroyed in TearDown.
    class TerrainScriptApiTest : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            PhysicsTest::SetUp();
            m_PreviousManager = GetITerrainManager();
            m_WasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(true);
            MonoTest::TakeJournal();
        }
        void TearDown() override
        {
            // Objects go first, while the physics fixture and the test's own manager are still in
            // place. The manager is replaced only after that, and the physics fixture is torn down
            // last.
            objects.DestroyAll();
            // Kept as instance IDs and not as pointers, so data that is already gone is looked up
            // as null and skipped.
            for (int id : m_ScriptData)
                if (Object* object = Object::IDToPointer(id))
                    DestroyObjectHighLevel(object, true);
            SetIsWorldPlaying(m_WasPlaying);
            SetITerrainManager(m_PreviousManager);
            PhysicsTest::TearDown();
        }

        // The script side reports a whole scenario as one string with its steps parted by " | ",
        // exceptions included as text, so a mismatch shows which step went wrong.
        static std::string Call(const char* method, std::vector<void*> args = {})
        {
            return ScriptApiTest::CallScriptString("TerrainScriptApi", method, std::move(args));
        }
        static void* Wrap(Object* object) { return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr; }
        // The runtime takes value type arguments by address. The reference parameter makes the
        // caller supply a variable, which has to live until the call returns.
        static void* Int(int& value) { return &value; }

        // A terrain data made by a script's constructor, destroyed afterwards.
        TerrainData& ScriptData(int resolution)
        {
            MonoObject* wrapper = ScriptApiTest::CallScript("TerrainScriptApi", "NewData", {Int(resolution)});
            TerrainData* data = ScriptingObjectOfType<TerrainData>(wrapper).GetPtr();
            EXPECT_NE(data, nullptr);
            m_ScriptData.push_back(data->GetInstanceID());
            return *data;
        }
        static std::vector<std::string> Messages(const MonoTest::LogSink& sink)
        {
            std::vector<std::string> messages;
            // Keeps only the first line of an entry. Without a newline, find gives npos and substr
            // returns the message whole.
            for (const LoggedEntry& entry : sink.Entries())
                messages.push_back(entry.message.substr(0, entry.message.find('\n')));
            return messages;
        }
        // Looks for text anywhere in a message's first line, so further messages in the sink do
        // not make it fail.
        static bool Logged(const MonoTest::LogSink& sink, const std::string& text)
        {
            for (const std::string& message : Messages(sink))
                if (message.find(text) != std::string::npos)
                    return true;
            return false;
        }

        // Held by the fixture and not by the test body, so the manager is still alive when
        // TearDown destroys the terrains. Being declared before objects, it is also destroyed
        // after it.
        std::unique_ptr<TerrainManager> terrainsOwned;
        TerrainTestObjects objects;

    private:
        ITerrainManager* m_PreviousManager = nullptr;
        bool m_WasPlaying = false;
        std::vector<int> m_ScriptData;
    };

    const char kOutOfBounds[] = "ArgumentException: Trying to access out-of-bounds terrain height information.";
}

TEST_F(TerrainScriptApiTest, TheLimitsAndANewDataObjectAreTheEnginesOwn)
{
    EXPECT_EQ(Call("Limits"), "34816,8,1000,10000,16,2048,16,2048");
    // A script's new data starts with the smallest heightmap.
    EXPECT_EQ(Call("Created"), "33x33 adjusted 513,33,129");
}

// Of the five rectangles in the first call, four are refused and the last is accepted. The second
// call passes no terrain data, so an out-of-bounds message where a NullReferenceException could be
// expected shows that this check ran before the receiver was looked at.
TEST_F(TerrainScriptApiTest, HeightRectanglesAreCheckedInOrderAndTheSignsBeforeTheReceiver)
{
    TerrainData& data = ScriptData(33);
    EXPECT_EQ(Call("HeightRectangles", {Wrap(&data)}),
              std::string("33x33 | ") + kOutOfBounds + " | " + kOutOfBounds + " | " + kOutOfBounds + " | " + kOutOfBounds + " | ok");
    EXPECT_EQ(Call("HeightChecksBeforeTheReceiver"),
              std::string(kOutOfBounds) + " | NullReferenceException:  | ArgumentException: Invalid argument for GetAlphaMaps | "
                                          "NullReferenceException:  | NullReferenceException: (null) | NullReferenceException: ");
}

TEST_F(TerrainScriptApiTest, WrittenHeightsReadBackRoundedAndSampleAsTheTriangleMixOfTheTest)
{
    TerrainData& data = ScriptData(33);
    Terrain& terrain = objects.MakeTerrain(&data, Vector3f(5.0f, 1.0f, -3.0f));
    const int n = 33;
    // Makes a zero-based float[33,33]: the class has rank 2, one length is given per dimension,
    // and the null argument stands for the lower bounds. The temporary vector lives until the call
    // returns.
    MonoArray* heights = mono_array_new_full(mono_domain_get(), mono_array_class_get(mono_get_single_class(), 2),
                                             std::vector<uintptr_t>{uintptr_t(n), uintptr_t(n)}.data(), nullptr);
    std::vector<float> written(size_t(n) * n);
    // The values stay between 0.1 and 0.9, so limits at 0 and 1 play no part. The surface differs
    // along x and z, so swapped indices would show.
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            written[size_t(z) * n + x] = 0.5f + 0.4f * std::sin(0.3f * float(x)) * std::cos(0.2f * float(z));
    // In a managed multi-dimensional array the last index varies fastest, so element [z, x] lies
    // at z * n + x. That is the layout of written, and one copy fills the array.
    std::memcpy(mono_array_addr_with_size(heights, 4, 0), written.data(), written.size() * sizeof(float));
    MonoObject* read = ScriptApiTest::CallScript("TerrainScriptApi", "WriteAndRead", {Wrap(&data), heights});
    ASSERT_NE(read, nullptr);
    // Points into the managed array and is read only in the loop below, before the next script
    // call.
    const float* back = reinterpret_cast<const float*>(mono_array_addr_with_size(reinterpret_cast<MonoArray*>(read), 4, 0));
    // Stored as 16-bit samples of 0..32766, rounded; element [z, x] is sample (x, z).
    std::vector<float> stored(written.size());
    for (size_t i = 0; i < written.size(); ++i)
    {
        // For the first sample, 0.5 * 32766 + 0.5 = 16383.5, floored to 16383, which reads back as
        // 16383 / 32766 = 0.5.
        stored[i] = std::floor(written[i] * 32766.0f + 0.5f) / 32766.0f;
        ASSERT_FLOAT_EQ(back[i], stored[i]) << i;
    }
    // The world height at a point inside a cell: the cell split along its
    // (x, z)-(x + 1, z + 1) diagonal, as the terrain's triangles are.
    const Vector3f size = data.GetHeightmap().GetSize();
    const float u = 0.37f, v = 0.61f;
    // With 32 cells per side, fx = 0.37 * 32 = 11.84 and fz = 0.61 * 32 = 19.52: cell (11, 19),
    // with a = 0.84 and c = 0.52 inside it.
    const float fx = u * (n - 1), fz = v * (n - 1);
    const int x = int(fx), z = int(fz);
    const float a = fx - float(x), c = fz - float(z);
    auto h = [&](int i, int k) { return stored[size_t(k) * n + i]; };
    // Here a > c, so the first triangle applies. Its corners (11, 19), (12, 19) and (12, 20) get
    // the weights 1 - a = 0.16, a - c = 0.32 and c = 0.52, which add up to 1. The other branch is
    // not taken with this u and v.
    const float mix = a > c ? h(x, z) + (h(x + 1, z) - h(x, z)) * a + (h(x + 1, z + 1) - h(x + 1, z)) * c
                            : h(x, z) + (h(x + 1, z + 1) - h(x, z + 1)) * a + (h(x, z + 1) - h(x, z)) * c;
    // The terrain's position is added in x and z to get a world point. The y of 50 has no part in
    // the expected height.
    Vector3f at(5.0f + u * size.x, 50.0f, -3.0f + v * size.z);
    MonoObject* sampled = ScriptApiTest::CallScript("TerrainScriptApi", "Sample", {Wrap(&terrain), &at});
    ASSERT_NE(sampled, nullptr);
    // The expected height is the mix scaled by the terrain's height alone; the terrain's own y
    // position of 1 is not added.
    EXPECT_NEAR(*static_cast<float*>(mono_object_unbox(sampled)), mix * size.y, 1e-4f);
}

// Takes two routes: through script methods that hand over arrays of a wrong size or none, and
// straight into the binding with arrays of a wrong rank or element type.
TEST_F(TerrainScriptApiTest, BulkWritersRefuseArraysThatDisagreeWithTheirRectangle)
{
    TerrainData& data = ScriptData(33);
    EXPECT_EQ(Call("BadHeightArrays", {Wrap(&data)}),
              "ArgumentException: The array's rank, element type or length does not match the rectangle (2 dimensions, 16 elements). | "
              "NullReferenceException: (null) | "
              "ArgumentException: The array's rank, element type or length does not match the rectangle (2 dimensions, 4 elements). | "
              "ArgumentException: Trying to access out-of-bounds terrain height information. | ok");
    // Arrays C# would not pass (another rank or element type), straight to
    // the bodies: refused, nothing written.
    struct Case
    {
        MonoClass* element;
        int rank;
        // Only the first rank lengths count; the others are 0 as filler.
        uintptr_t lengths[3];
    };
    // The three arrays have 2 * 2, 4 and 2 * 2 * 1 elements, the 4 that a 2 by 2 rectangle needs.
    // The length therefore cannot cause the refusal, only the element type or the rank can.
    const Case cases[] = {
        {mono_get_int32_class(), 2, {2, 2, 0}}, {mono_get_single_class(), 1, {4, 0, 0}}, {mono_get_single_class(), 3, {2, 2, 1}}};
    // A copy and not a reference, because the comparison at the end needs the samples as they were
    // before the calls.
    const std::vector<int16_t> before(data.GetHeightmap().GetHeightSamples().begin(), data.GetHeightmap().GetHeightSamples().end());
    for (const Case& c : cases)
    {
        // Copied because the runtime function takes a pointer to non-const lengths, while the case
        // is const.
        uintptr_t lengths[3] = {c.lengths[0], c.lengths[1], c.lengths[2]};
        MonoArray* array = mono_array_new_full(mono_domain_get(), mono_array_class_get(c.element, c.rank), lengths, nullptr);
        // Both element types used here are four bytes wide, so the same copy fills the int array
        // and the float arrays.
        for (uintptr_t i = 0; i < mono_array_length(array); ++i)
            std::memcpy(mono_array_addr_with_size(array, 4, i), "\x00\x00\x80\x3f", 4);
        // A new record per case, so an exception from an earlier case cannot satisfy the check of
        // a later one.
        ScriptingExceptionRecord exception;
        TerrainScriptBindings::SetHeights(data, 0, 0, 2, 2, reinterpret_cast<ScriptingArrayPtr>(array), exception);
        EXPECT_TRUE(exception.IsSet()) << c.rank;
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), data.GetHeightmap().GetHeightSamples().begin()));
}

// The step ending in "keeps 2" assigns prototypes with a null element and then counts them: the
// refused assignment must leave the earlier two in place, not a partly replaced list.
TEST_F(TerrainScriptApiTest, AlphamapsReadAndWriteTheirLayersWithinTheMapsAndKeepPrototypesOnANullElement)
{
    TerrainData& data = ScriptData(33);
    EXPECT_EQ(Call("Alphamaps", {Wrap(&data)}),
              "3x2x2 first 1,0 | written 0,1 | 2 tile 3,4 metallic 0.5 | "
              "ArgumentException: Invalid argument for GetAlphaMaps | ArgumentException: Invalid argument for GetAlphaMaps | "
              "ArgumentException: The array's rank, element type or length does not match the rectangle (3 dimensions, 8 elements). | "
              "NullReferenceException: Element 0 is null keeps 2 | textures 1 True,True,True");
}

// Refusals come in two forms here. A changed position or prototype and a bad index throw and
// appear in the returned string, while adding a tree with an invalid prototype only logs, so the
// sink must exist before the call.
TEST_F(TerrainScriptApiTest, TreeInstancesChangeOnlyInColourAndPrototypesComeAndGo)
{
    TerrainData& data = ScriptData(33);
    GameObject& prefab = objects.MakeGameObject("TreePrefab", Vector3f::zero);
    MonoTest::LogSink sink;
    EXPECT_EQ(Call("Trees", {Wrap(&data), Wrap(&prefab)}),
              "2 prefab True bend 0.25 | colour ok 200 | ArgumentException: Cannot change the tree position. | "
              "ArgumentException: Cannot change the tree prototype. | IndexOutOfRangeException: index | IndexOutOfRangeException: index | "
              "NullReferenceException: (null) keeps 2 | add bad False | removed 2 left 0 | upgrade False | prototypes 0");
    EXPECT_TRUE(Logged(sink, "Cannot add tree instance: invalid prototype index 3")) << sink.Text();
}

// A rectangle outside the detail resolution and an array that does not fit its rectangle have
// separate messages. As with the alphamaps, "keeps 1" shows that a refused prototype list leaves
// the old one in place.
TEST_F(TerrainScriptApiTest, DetailLayersAgreeOnTheirResolutionAndAnswerNullForAMissingLayer)
{
    TerrainData& data = ScriptData(33);
    EXPECT_EQ(Call("Details", {Wrap(&data)}),
              "64,64,64,16 | no prototype True | back 7,0 layers 1 | proto 0.5 GrassBillboard | "
              "ArgumentException: The detail rectangle lies outside the terrain's detail resolution. | "
              "ArgumentException: The array's rank, element type or length does not match the rectangle (2 dimensions, 4 elements). | "
              "NullReferenceException: Element 1 is null keeps 1");
}

TEST_F(TerrainScriptApiTest, TheRemovePrototypeMembersOnlyLog)
{
    TerrainData& data = ScriptData(33);
    MonoTest::LogSink sink;
    EXPECT_EQ(Call("RemovePrototypes", {Wrap(&data)}), "ok");
    // Compares the whole list and not just one text, so a missing message or an additional one
    // fails too.
    EXPECT_EQ(Messages(sink), (std::vector<std::string>{"only implemented in editor", "only implemented in editor"})) << sink.Text();
}

TEST_F(TerrainScriptApiTest, LightmapIndicesAreSixteenBitsAndTheSpecularColourBytes)
{
    TerrainData& data = objects.MakeTerrainData(33, Vector3f(40.0f, 4.0f, 40.0f));
    Terrain& terrain = objects.MakeTerrain(&data);
    MonoTest::LogSink sink;
    EXPECT_EQ(Call("Lightmaps", {Wrap(&terrain)}), "3,-1,-1,-1 realtime 9,-1 st 4,0");
    // An index that is too large is reported in the log and not as an exception, so the returned
    // string alone would not show it.
    EXPECT_TRUE(Logged(sink, "Lightmap index must be less than 65535")) << sink.Text();
    EXPECT_EQ(Call("Settings", {Wrap(&terrain)}), "1,128,0,1 density 1 | 7,99,False,heightmap,BuiltInLegacySpecular");
    // Read from the component itself, so the stored bytes are tested and not only what the script
    // getter returns.
    const ColorRGBA32 bytes = terrain.GetLegacySpecular();
    EXPECT_EQ((std::vector<int>{bytes.r, bytes.g, bytes.b, bytes.a}), (std::vector<int>{255, 128, 0, 255}));
}

// The last step samples a terrain whose data link has been cleared: the script gets 0 and no
// exception, and the reason appears only in the log.
TEST_F(TerrainScriptApiTest, DataLinksClearAndASampleWithoutDataLogs)
{
    TerrainData& data = objects.MakeTerrainData(33, Vector3f(40.0f, 4.0f, 40.0f));
    GameObject& holder = objects.MakeGameObject("Holder", Vector3f::zero, "Terrain", "TerrainCollider");
    MonoTest::LogSink sink;
    EXPECT_EQ(Call("DataLinks", {Wrap(holder.QueryComponent<Terrain>()), Wrap(holder.QueryComponent<Korvi::TerrainCollider>()), Wrap(&data)}),
              "True,True | True,True sample 0");
    EXPECT_TRUE(Logged(sink, "Terrain has no valid TerrainData!")) << sink.Text();
}

TEST_F(TerrainScriptApiTest, TreeDataIsNeverKept)
{
    GameObject& holder = objects.MakeGameObject("Tree", Vector3f::zero, "Tree");
    // The nullptr reaches the script method as a null reference.
    EXPECT_EQ(Call("TreeData", {Wrap(holder.QueryComponent<Tree>()), nullptr}), "True,False");
}

TEST_F(TerrainScriptApiTest, TheProbeListKeepsALargerArrayAndRefusesNullAndOtherLists)
{
    TerrainData& data = objects.MakeTerrainData(33, Vector3f(40.0f, 4.0f, 40.0f));
    Terrain& terrain = objects.MakeTerrain(&data);
    // No entries with a capacity of 8: the list is emptied without giving up its larger array.
    EXPECT_EQ(Call("Probes", {Wrap(&terrain)}),
              "0 capacity 8 | NullReferenceException: (null) | "
              "ArgumentException: The list given for the closest reflection probes is not a List<ReflectionProbeBlendInfo>.");
}

TEST_F(TerrainScriptApiTest, TheStaticMembersAskTheManagerAndAnswerNothingWithoutOne)
{
    terrainsOwned.reset(new TerrainManager);
    // Set before the terrain is made, so the manager is already in place when the terrain comes
    // into being and "Active" can find it.
    SetITerrainManager(terrainsOwned.get());
    TerrainData& data = objects.MakeTerrainData(33, Vector3f(40.0f, 4.0f, 40.0f));
    Terrain& terrain = objects.MakeTerrain(&data);
    terrain.GetGameObject().SetName("First");
    EXPECT_EQ(Call("Active"), "First 1");
    EXPECT_EQ(Call("MadeObject", {Wrap(&data)}), "Terrain True");
    // The same two calls are repeated without a manager and must answer null and 0 where they gave
    // a terrain before, without an exception.
    SetITerrainManager(nullptr);
    EXPECT_EQ(Call("Active"), "null 0");
    EXPECT_EQ(Call("MadeObject", {Wrap(&data)}), "null");
    // Put back so that TearDown destroys the terrains under the manager they were made with.
    SetITerrainManager(terrainsOwned.get());
}

TEST_F(TerrainScriptApiTest, TreesAddedThroughTheTerrainStandOnItAndGoByRadius)
{
    TerrainData& data = objects.MakeTerrainData(33, Vector3f(40.0f, 4.0f, 40.0f));
    // A flat surface at half height makes the expected "y 0.5" independent of where on the terrain
    // the trees stand.
    FillHeights(data.GetHeightmap(), [](int, int) { return 0.5f; });
    Terrain& terrain = objects.MakeTerrain(&data);
    GameObject& prefab = objects.MakeGameObject("TreePrefab", Vector3f::zero);
    EXPECT_EQ(Call("TerrainTrees", {Wrap(&terrain), Wrap(&prefab)}), "2 then 1 y 0.5");
}
