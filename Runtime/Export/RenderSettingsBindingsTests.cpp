// RenderSettings, LightmapSettings and LightProbes from C#, over the real
// runtime and the recording null device: each render setting against the
// field it stores (no clamps: a fog density of -1 stays), the ambient
// probe's tolerance, the skybox and Reset; the lightmaps mode's range and
// the legacy mode; lightmap arrays in and out (a null element refuses the
// whole array; the objects handed out survive collections that move young
// objects); light probes without probe data, their baked-probe count check,
// and sampling a scene without probes, which answers the ambient probe.
#include <gtest/gtest.h>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Export/RenderSettingsBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // Gives each test fresh render and lightmap settings and a null graphics device. Scripts reach
    // the same objects as m_Render and m_Lightmaps, so a test can act through C# and then check
    // the native object directly.
    class RenderSettingsBindingsTest : public ScriptObjectsTest
    {
    protected:
        RenderSettingsBindingsTest() : ScriptObjectsTest("RenderSettingsScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // Read before the device is replaced, so that TearDown can put it back; null stands
            // for no device at all.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            // Only a pass context that did not exist before this test is cleaned up in TearDown.
            m_HadPassContext = g_SharedPassContext != nullptr;
            SetGfxDevice(&m_Device);
            ShaderPassContextInitialize();
            m_Render = ProduceForTests<RenderSettings>();
            m_Lightmaps = ProduceForTests<LightmapSettings>();
            // Until TearDown deletes these scopes, GetRenderSettings and GetLightmapSettings
            // answer the two objects made above.
            m_RenderSlot = new ManagerSlotScope(ManagerContext::kRenderSettings, m_Render);
            m_LightmapSlot = new ManagerSlotScope(ManagerContext::kLightmapSettings, m_Lightmaps);
        }
        void TearDown() override
        {
            // The scopes go before the objects they name, so a manager slot never refers to a
            // destroyed object.
            delete m_LightmapSlot;
            delete m_RenderSlot;
            DestroySingleObject(m_Lightmaps);
            DestroySingleObject(m_Render);
            // Destroyed after the settings, which may still refer to these materials, textures and
            // probes.
            for (Object* object : m_Made)
                DestroySingleObject(object);
            ScriptObjectsTest::TearDown();
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            // Comes last, so everything above is torn down with the null device still in place.
            SetGfxDevice(m_PreviousDevice);
        }
        // The fixture owns the result and destroys it in TearDown, so a test must not destroy it
        // itself.
        template<class T>
        T* MakeObject()
        {
            T* object = ProduceForTests<T>();
            m_Made.push_back(object);
            return object;
        }
        // The script sets the named property from the one float and returns, as text, what it
        // reads back.
        std::string SetAndGet(const char* property, float value) { return CallString("SetAndGetRender", {String(property), &value}); }
        // The 27 numbers of a probe the script wrote as text, against the expected probe.
        static void ExpectProbe(const SphericalHarmonicsL2& expected, const std::string& text)
        {
            std::istringstream in(text);
            for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
            {
                // If the text holds too few numbers, the reads past its end leave NaN in place,
                // and NaN fails the comparison below.
                float value = NAN;
                in >> value;
                // The tolerance allows for digits lost when the script writes the numbers as text.
                EXPECT_NEAR(expected.sh[i], value, 0.001f) << "coefficient " << i << " of " << text;
            }
        }

        RenderSettings* m_Render = nullptr;
        LightmapSettings* m_Lightmaps = nullptr;
        std::vector<Object*> m_Made;

    private:
        // A member, because the global device pointer refers to it until the last step of
        // TearDown.
        GfxDeviceNull m_Device;
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        ManagerSlotScope* m_RenderSlot = nullptr;
        ManagerSlotScope* m_LightmapSlot = nullptr;
    };
}

// The rows share one settings object, so each runs on top of the changes made by the rows before
// it.
TEST_F(RenderSettingsBindingsTest, EachRenderSettingStoresTheValueAsGiven)
{
    const struct
    {
        const char* property;
        // For a colour this is only the red part and the script supplies the rest: 0.75 for
        // fogColor reads back as 0.75 0.5 0.25 1.
        float value;
        const char* read;
    } cases[] = {
        {"fog", 1, "True"},
        {"fogMode", 2, "2"},
        {"fogColor", 0.75f, "0.75 0.5 0.25 1"},
        {"fogDensity", -1, "-1"},
        {"fogStartDistance", -4, "-4"},
        {"fogEndDistance", 250, "250"},
        {"ambientMode", 3, "3"},
        {"ambientSkyColor", 0.1f, "0.1 0.5 0.25 1"},
        {"ambientEquatorColor", 0.2f, "0.2 0.5 0.25 1"},
        {"ambientGroundColor", 0.3f, "0.3 0.5 0.25 1"},
        {"ambientLight", 0.4f, "0.4 0.5 0.25 1 / 0.4 0.5 0.25 1"}, // the sky colour itself
        {"ambientIntensity", 9, "9"},
        {"reflectionIntensity", 0.5f, "0.5"},
        {"reflectionBounces", 3, "3"},
        {"haloStrength", 0.7f, "0.7"},
        {"flareStrength", 2, "2"},
        {"flareFadeSpeed", 6, "6"},
        {"defaultReflectionMode", 1, "1"},
        {"defaultReflectionResolution", 256, "256"},
        {"skybox", 0, "null"},
        {"customReflection", 0, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.read, SetAndGet(c.property, c.value)) << c.property << " = " << c.value;
    // (The consistency checks of the reflection setters bring the density
    // back into range; the density setter itself does not.)
    EXPECT_EQ("-1", SetAndGet("fogDensity", -1));
    // Looks at the native object too, since a script property that merely remembered its own value
    // would also pass the text comparison.
    EXPECT_EQ(-1.0f, m_Render->GetFogDensity());
    // The ambientSkyColor row stored 0.1 and the later ambientLight row 0.4, so finding 0.4 here
    // shows that both properties write the same field.
    EXPECT_EQ(0.4f, m_Render->GetAmbientSkyColor().r);
    EXPECT_TRUE(m_Render->GetSkyboxMaterial().IsNull());
    // The settings object itself, wrapped.
    EXPECT_EQ(Wrap(m_Render), static_cast<void*>(Call("GetRenderSettingsObject", {})));
}

TEST_F(RenderSettingsBindingsTest, TheAmbientProbeIgnoresChangesWithinItsToleranceAndResetRestoresTheDefaults)
{
    // A copy, so the shifts made by the script below cannot change what they are compared with.
    const SphericalHarmonicsL2 before = m_Render->GetAmbientProbe();
    float within = 0.000001f, beyond = 0.01f;
    Call("ShiftAmbientProbe", {&within});
    // Compared exactly: a shift within the tolerance must store nothing, not even a nearly equal
    // value.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
        EXPECT_EQ(before.sh[i], m_Render->GetAmbientProbe().sh[i]) << i;
    Call("ShiftAmbientProbe", {&beyond});
    // The shift reaches every coefficient; the small margin covers the rounding of the float
    // addition.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
        EXPECT_NEAR(before.sh[i] + beyond, m_Render->GetAmbientProbe().sh[i], 1e-6f) << i;

    Material* sky = MakeObject<Material>();
    Call("SetSkybox", {Wrap(sky)});
    EXPECT_EQ(sky, static_cast<Material*>(m_Render->GetSkyboxMaterial()));
    EXPECT_EQ(Wrap(sky), static_cast<void*>(Call("GetSkybox", {})));

    // An untouched settings object supplies the expected text, so the test follows the defaults
    // instead of repeating their values. It is not in the manager slot, so script calls do not
    // reach it.
    RenderSettings* defaults = MakeObject<RenderSettings>();
    std::ostringstream expected;
    const ColorRGBAf& fog = defaults->GetFogColor();
    const ColorRGBAf& skyColor = defaults->GetAmbientSkyColor();
    // Rounds to three decimals to match the script's text: 0.12345 becomes 0.123.
    auto F = [](float v) { std::ostringstream s; s << std::round(v * 1000) / 1000; return s.str(); };
    expected << (defaults->GetUseFog() ? "True" : "False") << " " << F(defaults->GetFogDensity()) << " " << F(fog.r) << " " << F(fog.g) << " " << F(fog.b) << " "
             << F(fog.a) << " " << F(skyColor.r) << " " << F(skyColor.g) << " " << F(skyColor.b) << " " << F(skyColor.a);
    // These settings are changed first so that Reset has something to undo.
    SetAndGet("fog", 1);
    SetAndGet("fogDensity", 5);
    SetAndGet("fogColor", 0.9f);
    SetAndGet("ambientLight", 0.9f);
    EXPECT_EQ(expected.str(), CallString("ResetRender", {}));
}

// The order of the rows matters: -1 and 3 are refused and must leave the 2 stored by the first
// row.
TEST_F(RenderSettingsBindingsTest, TheLightmapsModeTakesOnlyItsThreeValuesAndTheLegacyModeIsAlwaysZero)
{
    const struct
    {
        int mode;
        const char* outcome;
        int stored;
    } cases[] = {
        {2, "2", 2},
        {-1, "ArgumentException: Invalid value for lightmaps mode", 2},
        {3, "ArgumentException: Invalid value for lightmaps mode", 2},
        {0, "0", 0},
        {1, "1", 1},
    };
    for (const auto& c : cases)
    {
        // The call takes the address of a writable int, and c is const.
        int mode = c.mode;
        EXPECT_EQ(c.outcome, CallString("SetLightmapsMode", {&mode})) << c.mode;
        EXPECT_EQ(c.stored, m_Lightmaps->GetLightmapsMode()) << c.mode;
    }
    // The mode lives in data that others may hold: a write goes to a copy
    // of the settings' own, the holder keeps what it had.
    SharedLightmapSettingsData* held = m_Lightmaps->AcquireSharedData();
    int two = 2, five = 5;
    EXPECT_EQ("2", CallString("SetLightmapsMode", {&two}));
    // The last row of the loop left the mode at 1, and the held data must still say so after the
    // script stored 2.
    EXPECT_EQ(1, held->lightmapsMode);
    // Balances AcquireSharedData; held must not be used after this.
    held->Release();
    EXPECT_EQ("0", CallString("LegacyMode", {&five}));
    // The script passed 5 to the legacy property and read 0, while the real mode stays 2: the two
    // are not connected.
    EXPECT_EQ(2, m_Lightmaps->GetLightmapsMode());
}

TEST_F(RenderSettingsBindingsTest, LightmapArraysCrossInBothDirections)
{
    Texture2D* a = MakeObject<Texture2D>();
    Texture2D* b = MakeObject<Texture2D>();
    // The element class is taken from an existing wrapper, which saves looking it up by name.
    ScriptingClassPtr textureClass = mono_object_get_class(static_cast<MonoObject*>(Wrap(a)));
    // Builds a managed texture array from native pointers. The elements are stored with
    // mono_array_setref, because a plain write would bypass the collector's write barrier.
    auto Textures = [&](std::vector<Texture2D*> textures) {
        MonoArray* array = mono_array_new(mono_domain_get(), textureClass, textures.size());
        for (size_t i = 0; i < textures.size(); i++)
            mono_array_setref(array, i, static_cast<MonoObject*>(Wrap(textures[i])));
        return static_cast<void*>(array);
    };
    // The script describes a lightmap as its two texture ids with a slash between and a dash for a
    // missing one: the first entry is a/b, the second b/-.
    const std::string ids = std::to_string(a->GetInstanceID()) + "/" + std::to_string(b->GetInstanceID());
    const std::string reversed = std::to_string(b->GetInstanceID()) + "/-";
    // The index of the element the script leaves null: -1 for none, 1 for the second. The flags
    // below choose between an array and a null one.
    int none = -1, second = 1;
    bool notNull = false, isNull = true;
    EXPECT_EQ("ok", CallString("SetLightmaps", {Textures({a, b}), Textures({b, nullptr}), &none, &notNull}));
    ASSERT_EQ(2u, m_Lightmaps->GetLightmaps().size());
    EXPECT_EQ(a, static_cast<Texture2D*>(m_Lightmaps->GetLightmaps()[0].m_Lightmap));
    EXPECT_EQ(b, static_cast<Texture2D*>(m_Lightmaps->GetLightmaps()[0].m_IndirectLightmap));
    EXPECT_EQ("2 " + ids + " " + reversed, CallString("GetLightmaps", {}));

    // A null element refuses the whole array; the earlier lightmaps stay.
    EXPECT_EQ("NullReferenceException: Element 1 is null", CallString("SetLightmaps", {Textures({b, a, b}), Textures({b, a, b}), &second, &notNull}));
    // The refused array had three entries and began with b, so two entries beginning with a show
    // that none of it was stored.
    EXPECT_EQ(2u, m_Lightmaps->GetLightmaps().size());
    EXPECT_EQ(a, static_cast<Texture2D*>(m_Lightmaps->GetLightmaps()[0].m_Lightmap));

    EXPECT_EQ("ok", CallString("SetLightmaps", {nullptr, nullptr, &none, &isNull}));
    EXPECT_TRUE(m_Lightmaps->GetLightmaps().empty());
    EXPECT_EQ("0", CallString("GetLightmaps", {}));
}

TEST_F(RenderSettingsBindingsTest, LightProbesWithoutProbeDataAndASceneWithoutProbes)
{
    LightProbes* probes = MakeObject<LightProbes>();
    EXPECT_EQ("0 cells 0 positions 0 baked 0", CallString("DescribeProbes", {Wrap(probes)}));
    // The first 24 characters are the exception's type with its colon and space; the message after
    // them is left open.
    EXPECT_EQ("NullReferenceException: ", CallString("DescribeProbes", {nullptr}).substr(0, 24));
    int one = 1, zero = 0;
    bool notNull = false, isNull = true;
    // The object has no probes, so one coefficient set is refused, while an empty array and a null
    // one both count as 0 and pass.
    EXPECT_EQ("ArgumentException: Coefficients array must have the same amount of elements as the probe count.",
              CallString("SetBakedProbes", {Wrap(probes), &one, &notNull}));
    EXPECT_EQ("ok", CallString("SetBakedProbes", {Wrap(probes), &zero, &notNull}));
    EXPECT_EQ("ok", CallString("SetBakedProbes", {Wrap(probes), &zero, &isNull}));
    EXPECT_EQ("same", CallString("SetAndGetLightProbes", {Wrap(probes)}));
    EXPECT_EQ(probes, m_Lightmaps->GetLightProbes());
    EXPECT_EQ("null", CallString("SetAndGetLightProbes", {nullptr}));

    // No probe data anywhere: the point samples the scene's ambient probe.
    float beyond = 0.25f;
    // Moves the ambient probe away from its starting value, so an answer that ignored the change
    // would be noticed.
    Call("ShiftAmbientProbe", {&beyond});
    // A scene with no probes object and one whose object holds no data must give the same answer.
    for (LightProbes* sceneProbes : {static_cast<LightProbes*>(nullptr), probes})
    {
        m_Lightmaps->SetLightProbes(sceneProbes);
        float x = 1, y = 2, z = 3;
        // The null renderer also covers sampling without a hint from a renderer.
        ExpectProbe(m_Render->GetFinalAmbientProbe(), CallString("InterpolatedProbe", {&x, &y, &z, nullptr}));
    }
}
