// Light from C#, over the real runtime: each setting row against what it
// stores and whether it unshared the light's record first (a record a
// render job still holds must keep its old values), the values refused
// before the light is unwrapped, the shadow-strength warning, the flare's
// class check, the light query and the command buffers of the light's events.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/Export/LightBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/LogCapture.h"

namespace
{
    // Drives the light through its script properties and compares the result with the native
    // record. Tests hold a reference to that record across a call: if its address changes, the
    // call unshared it, and if its values stay the same, nothing was written before that.
    class LightBindingsTest : public ScriptObjectsTest
    {
    protected:
        LightBindingsTest() : ScriptObjectsTest("LightScripts") {}

        Light& MakeLight(const char* name, LightType type = kLightPoint)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "Light", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            Light& light = *gameObject.QueryComponent<Light>();
            light.SetType(type);
            return light;
        }
        // Sets the named property and returns what the script reads back as text. Every value
        // travels as a float, including those of integer, enum and bool properties, so one table
        // can cover them all.
        std::string SetAndGet(Light* light, const char* property, float value)
        {
            return CallString("SetAndGet", {Wrap(light), String(property), &value});
        }
        static ScriptingObjectPtr WrapBuffer(RenderingCommandBuffer* buffer)
        {
            // Holding a reference of its own, as every script buffer does.
            ScriptingObjectPtr wrapper = scripting_object_new(GetCoreScriptingClasses().commandBuffer);
            // The reference belongs to the wrapper and is given back by its finalizer. Without it
            // the wrapper would use up the reference the test itself holds.
            buffer->AddRef();
            Scripting::SetCachedPtrOnScriptingWrapper(wrapper, buffer);
            return wrapper;
        }
    };

    // The fields the rows write, as one comparable list.
    std::vector<float> Snapshot(const SharedLightData& data)
    {
        // Everything is converted to float so that two records compare with a single vector
        // equality. Both sides go through the same conversion, so an unchanged record always
        // matches, as long as it holds no NaN.
        return {static_cast<float>(data.m_Type), data.m_Color.r, data.m_Intensity, static_cast<float>(data.m_Shadows.m_Type), data.m_Shadows.m_Strength,
                static_cast<float>(data.m_Shadows.m_Resolution), static_cast<float>(data.m_Shadows.m_CustomResolution), data.m_Shadows.m_Bias,
                data.m_Shadows.m_NormalBias, data.m_Shadows.m_NearPlane, data.m_Range, data.m_SpotAngle, data.m_CookieSize,
                static_cast<float>(data.m_RenderMode), static_cast<float>(data.m_BakedIndex), static_cast<float>(data.m_CullingMask)};
    }

    // How a row may treat the record a render job holds.
    enum Sharing
    {
        // Tested by address and by content: the light must point to another record and the held
        // one must equal its earlier snapshot.
        kUnshares, // the job's record keeps its values, the light has a new one
        kKeepsRecord, // written on the component, the record is untouched and still shared
    kSetterDecides, // through a Light setter, which does nothing for an unchanged value
    };
}

TEST_F(LightBindingsTest, EachSettingRowStoresWhatItReadsBackAfterUnsharingTheRecord)
{
    struct Case
    {
        const char* property;
        float value;
        const char* read;
        Sharing sharing;
    };
    // The read column is the value after the native side has handled it, not always the one passed
    // in: shadow strength 1.5 reads 1, range -3 reads 0 and spot angle 200 reads 179. Both ends of
    // the shadow resolution range, -1 and 3, are included as accepted values.
    const Case cases[] = {
        {"type", 0, "0", kUnshares},
        {"color", 0.75f, "0.75 0.25", kUnshares},
        {"intensity", 2, "2", kUnshares},
        {"bounceIntensity", 3, "3", kKeepsRecord},
        {"shadows", 2, "2", kUnshares},
        {"shadowStrength", 0.5f, "0.5", kUnshares},
        {"shadowStrength", 1.5f, "1", kUnshares},
        {"shadowStrength", -0.5f, "0", kUnshares},
        {"shadowResolution", -1, "-1", kUnshares},
        {"shadowResolution", 3, "3", kUnshares},
        {"shadowCustomResolution", 4096, "4096", kUnshares},
        {"shadowBias", 50, "50", kUnshares},
        {"shadowNormalBias", 0.3f, "0.3", kUnshares},
        {"shadowNearPlane", 0.7f, "0.7", kUnshares},
        {"range", -3, "0", kUnshares},
        {"range", 0, "0", kUnshares},
        {"range", 5, "5", kUnshares},
        {"spotAngle", 200, "179", kUnshares},
        {"cookieSize", 3, "3", kUnshares},
        {"renderMode", 2, "2", kUnshares},
        // Baked index -1 is "already lightmapped" and reads back as not.
        {"alreadyLightmapped", 1, "False -1 False", kSetterDecides},
        {"alreadyLightmapped", 0, "False -2 False", kUnshares},
        {"bakedIndex", 3, "True 3 True", kUnshares},
        {"cullingMask", 6, "6", kUnshares},
        // Answered without the light at all.
        {"shadowSoftness", 9, "4", kKeepsRecord},
        {"shadowSoftnessFade", 9, "1", kKeepsRecord},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value);
        // A new light for every row, so no value left by an earlier row can hide a missing write.
        Light& light = MakeLight("Lamp");
        // Differs from the 2 of the intensity row, so a write into the held record would show up
        // in the snapshot.
        light.SetIntensity(1.25f);
        // Takes a reference as a render job would. While it is held the record is shared, and the
        // setter has to give the light a new one before writing.
        SharedLightData* held = light.AcquireLightData();
        const std::vector<float> before = Snapshot(*held);
        EXPECT_EQ(c.read, SetAndGet(&light, c.property, c.value));
        // A missing unshare fails the address check, and a write made before the unshare fails the
        // snapshot check. Rows marked kSetterDecides are judged by the value read back alone.
        if (c.sharing == kUnshares)
        {
            EXPECT_NE(held, &light.GetLightData());
            EXPECT_EQ(before, Snapshot(*held));
        }
        else if (c.sharing == kKeepsRecord)
        {
            EXPECT_EQ(held, &light.GetLightData());
        }
        // Released after the comparisons, because the record may be freed once the last reference
        // goes.
        held->Release();
    }
}

TEST_F(LightBindingsTest, OutOfRangeValuesAreRefusedBeforeTheLightIsLookedAt)
{
    struct Case
    {
        const char* property;
        float value;
        const char* outcome;
    };
    // The values lie just outside each accepted range: -1 and 3 around the shadow types, -2 and 4
    // around the resolutions, and 3 above the last render mode.
    const Case cases[] = {
        {"shadows", 3, "ArgumentException: Invalid value for shadows"},
        {"shadows", -1, "ArgumentException: Invalid value for shadows"},
        {"shadowResolution", -2, "ArgumentException: Invalid value for shadowResolution"},
        {"shadowResolution", 4, "ArgumentException: Invalid value for shadowResolution"},
        {"renderMode", 3, "ArgumentException: Invalid value for renderMode"},
    };
    Light& light = MakeLight("Lamp");
    // A script object whose light is gone: the value is judged first.
    Light& gone = MakeLight("Gone");
    // The wrapper is made while the light still exists. After the next line it is a script object
    // with no native light behind it.
    MonoObject* goneWrapper = static_cast<MonoObject*>(Wrap(&gone));
    DestroyObjectHighLevel(gone.GetGameObjectPtr(), true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value);
        SharedLightData* held = light.AcquireLightData();
        // On the live light the refusal must also leave the record shared, so the address checked
        // next stays the same.
        EXPECT_EQ(c.outcome, SetAndGet(&light, c.property, c.value));
        EXPECT_EQ(held, &light.GetLightData());
        held->Release();
        // A copy, because the argument list needs a pointer to a non-const value and the table is
        // const.
        float value = c.value;
        // Were the light resolved first, this would be a NullReferenceException. The same
        // ArgumentException as for the live light proves the order.
        EXPECT_EQ(c.outcome, CallString("SetAndGet", {goneWrapper, String(c.property), &value}));
    }
    // Neither refused shadow type, 3 or -1, reached the record.
    EXPECT_EQ(0, light.GetLightData().m_Shadows.m_Type);
    // An accepted value, so the range check passes and the missing light is what gets reported.
    float hard = 1;
    EXPECT_EQ("NullReferenceException: ", CallString("SetAndGet", {goneWrapper, String("shadows"), &hard}));
    // The two softness properties give the same 4 and 1 as in the settings table even though the
    // light is gone, so they never resolve it.
    EXPECT_EQ("4 1", CallString("Softness", {goneWrapper}));
}

TEST_F(LightBindingsTest, ShadowStrengthWarnsOnlyWhenItClamps)
{
    struct Case
    {
        float value;
        bool warns;
    };
    // The bounds 0 and 1 are valid as they stand and must not warn.
    const Case cases[] = {{1.5f, true}, {-0.5f, true}, {0.5f, false}, {1.0f, false}, {0.0f, false}};
    Light& light = MakeLight("Lamp");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Limits the captured text to this value, so the warning of an earlier case cannot be
        // found in a quiet one.
        LogCapture capture;
        SetAndGet(&light, "shadowStrength", c.value);
        char expected[96];
        // %f prints six decimals, so 1.5 is expected as 1.500000.
        snprintf(expected, sizeof(expected), "Shadow strength %f was clamped to 0..1 range.", c.value);
        EXPECT_EQ(c.warns, capture.Text().find(expected) != std::string::npos) << capture.Text();
        // Searches without the number as well: a quiet case must log no clamp warning at all, not
        // even one that names another value.
        EXPECT_EQ(c.warns, capture.Text().find("was clamped") != std::string::npos) << capture.Text();
    }
    LogCapture capture;
    SetAndGet(&light, "shadowStrength", 1.5f);
    // The message is spelled out here, so the check does not depend on the format string used in
    // the loop.
    EXPECT_NE(std::string::npos, capture.Text().find("Shadow strength 1.500000 was clamped to 0..1 range.")) << capture.Text();
}

TEST_F(LightBindingsTest, TheAreaRangeAndTheReferencesOfTheLight)
{
    Light& area = MakeLight("Panel", kLightArea);
    // The fields are written straight into the record, so Precalc has to run afterwards to bring
    // the values derived from them up to date.
    area.GetWritableLightData().m_Range = 5;
    area.GetWritableLightData().m_AreaSize = Vector2f(2, 3);
    area.Precalc();
    // If the stored range and GetRange agreed, the next check could not tell which of them the
    // script reads.
    ASSERT_NE(area.GetLightData().m_Range, area.GetLightData().GetRange());
    EXPECT_EQ(area.GetLightData().GetRange(), CallValue<float>("Range", {Wrap(&area)}));
    Light& light = MakeLight("Lamp");
    EXPECT_EQ("null", SetAndGet(&light, "cookie", 0));
    EXPECT_EQ("null", SetAndGet(&light, "flare", 0));
    // A texture that reaches the flare's row (the managed side types the
    // property, native callers do not) is not taken.
    RenderTexture* texture = ProduceForTests<RenderTexture>();
    ScriptingExceptionRecord exception;
    // Called directly, with an exception record of its own, to get past the managed type of the
    // property. The texture is an engine object but not a Flare, so UnwrapFlare gives null and the
    // light ends up with no flare and no exception.
    LightBindings::SetFlare(light, static_cast<ScriptingObjectPtr>(Wrap(texture)), exception);
    EXPECT_FALSE(exception.IsSet());
    EXPECT_TRUE(light.GetFlare().IsNull());
    DestroySingleObject(texture);
}

TEST_F(LightBindingsTest, GetLightsAndThePixelLightCount)
{
    Light& first = MakeLight("First");
    MakeLight("Sun", kLightDirectional);
    Light& second = MakeLight("Second");
    // Second is limited to layer 4, while First accepts every layer. A query for layer 4 therefore
    // finds both and one for layer 3 finds only First.
    second.SetCullingMask(1u << 4);
    first.SetCullingMask(~0u);
    struct Case
    {
        int type;
        int layer;
        const char* found;
    };
    // The directional light never shows up among the point lights, which covers the type filter.
    // Layers 32 and -1 have no bit in a 32-bit culling mask and find nothing.
    const Case cases[] = {
        {kLightPoint, 4, "2: First Second"}, {kLightPoint, 3, "1: First"}, {kLightDirectional, 0, "1: Sun"},
        {kLightSpot, 0, "0:"},               {kLightPoint, 32, "0:"},      {kLightPoint, -1, "0:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.layer);
        int type = c.type, layer = c.layer;
        EXPECT_EQ(c.found, CallString("GetLights", {&type, &layer}));
    }
    QualitySettings* quality = ProduceForTests<QualitySettings>();
    {
        // Puts the test's settings in the manager slot for this block only. The braces end the
        // scope before the object is destroyed below.
        ManagerSlotScope slot(ManagerContext::kQualitySettings, quality);
        const int before = quality->GetCurrent().pixelLightCount;
        int count = 7;
        // The script returns the count from before the change and then the new one. The native
        // settings are checked as well.
        EXPECT_EQ(std::to_string(before) + " 7", CallString("PixelLightCount", {&count}));
        EXPECT_EQ(7, quality->GetCurrent().pixelLightCount);
    }
    DestroySingleObject(quality);
}

TEST_F(LightBindingsTest, CommandBuffersOfTheLightsEvents)
{
    Light& light = MakeLight("Lamp");
    // The new buffer starts with the test's own reference, which is the first one in the counts
    // below.
    RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
    ScriptingObjectPtr wrapper = WrapBuffer(buffer);
    // Selectors that tell the script which command buffer call to make. They are variables because
    // arguments are passed by address.
    int add = 0, remove = 1, removeEvent = 2, get = 3, removeAll = 4;
    // The event count is the first index past the end, so past and minusOne lie just outside the
    // two ends of the valid range.
    int event = kRenderLightEventAfterShadowMap, past = kRenderLightEventCount, minusOne = -1;
    struct Case
    {
        int* how;
        int* evt;
        ScriptingObjectPtr buffer;
        const char* outcome;
    };
    // Refused before anything is unshared.
    const Case refused[] = {
        {&add, &event, nullptr, "NullReferenceException: GetRef"},
        {&remove, &event, nullptr, "NullReferenceException: GetRef"},
        {&add, &past, wrapper, "IndexOutOfRangeException: Index out of bounds."},
        {&add, &minusOne, wrapper, "IndexOutOfRangeException: Index out of bounds."},
        {&removeEvent, &past, nullptr, "IndexOutOfRangeException: Index out of bounds."},
        {&get, &past, nullptr, "IndexOutOfRangeException: Index out of bounds."},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(testing::Message() << *c.how << " " << *c.evt);
        SharedLightData* held = light.AcquireLightData();
        EXPECT_EQ(c.outcome, CallString("CommandBufferCall", {Wrap(&light), c.how, c.evt, c.buffer}));
        // The same address after the call shows that the checks ran before the unshare.
        EXPECT_EQ(held, &light.GetLightData());
        held->Release();
    }
    SharedLightData* held = light.AcquireLightData();
    EXPECT_EQ("1", CallString("CommandBufferCall", {Wrap(&light), &add, &event, wrapper}));
    // An accepted add does unshare, unlike the refused ones above.
    EXPECT_NE(held, &light.GetLightData());
    held->Release();
    // The test's, the wrapper's, the light list's, and one of the new wrapper's.
    MonoObject* buffers = Call("GetBuffers", {Wrap(&light), &event});
    // Must hold before the result is read as an array.
    ASSERT_NE(nullptr, buffers);
    EXPECT_EQ(1u, mono_array_length(reinterpret_cast<MonoArray*>(buffers)));
    EXPECT_EQ(4, buffer->GetRefCount());
    // Disposing the returned wrapper drops its reference, taking the count from 4 to 3.
    ScriptApiTest::CallScript("CameraScripts", "DisposeAll", {buffers});
    EXPECT_EQ("1 of 1", CallString("CommandBufferCall", {Wrap(&light), &get, &event, nullptr}));
    // Still 3, so the wrappers this get call made have given their references back.
    EXPECT_EQ(3, buffer->GetRefCount());
    // The buffer is removed in three ways, by itself, by event and all at once, with an add before
    // each so that there is something to remove. Each must bring the count to 0.
    EXPECT_EQ("0", CallString("CommandBufferCall", {Wrap(&light), &remove, &event, wrapper}));
    EXPECT_EQ("1", CallString("CommandBufferCall", {Wrap(&light), &add, &event, wrapper}));
    EXPECT_EQ("0", CallString("CommandBufferCall", {Wrap(&light), &removeEvent, &event, nullptr}));
    EXPECT_EQ("1", CallString("CommandBufferCall", {Wrap(&light), &add, &event, wrapper}));
    EXPECT_EQ("0", CallString("CommandBufferCall", {Wrap(&light), &removeAll, &event, nullptr}));
    // Only the references of the test and its wrapper are left, so every removal released the one
    // the light's list held.
    EXPECT_EQ(2, buffer->GetRefCount());
    // The wrapper's reference goes with its finalizer.
    buffer->Release();
}
