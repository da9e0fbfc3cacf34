// The render helpers every loop shares, on the recording null device: the
// lightmap keyword table and built-in lightmap textures, the lightmap decode
// constants, the sub-shader a replacement shader provides (with and without
// tags, with material overrides), passes refused under the quality level's
// render options, the object matrix and the camera-space full-screen quad.
#include <gtest/gtest.h>
#include <cstdio>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/SharedLightmapSettingsData.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
    // Adds a lightmap settings object to the shared render loop fixture. It is created after the
    // base is set up and released before the base is torn down, so it lives entirely within the
    // base's environment.
    class RenderHelpersTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            m_Lightmaps = new SharedLightmapSettingsData();
        }
        void TearDown() override
        {
            // The object is shared by reference count, so the fixture gives up its reference
            // instead of deleting it.
            m_Lightmaps->Release();
            RenderLoopTestBase::TearDown();
        }
        SharedLightmapSettingsData* m_Lightmaps = nullptr;
    };

    // The six lightmap keywords as a string of their names, for readable failures.
    std::string LightmapKeywords(const ShaderKeywordSet& set)
    {
        std::string text;
        // Relies on the six keywords having consecutive values. Names are appended in that numeric
        // order, so the expected strings must list them in the same order, separated by single
        // spaces.
        for (int k = keywords::kLightmapOff; k <= keywords::kDynamicLightmapOn; k++)
            if (set.IsEnabled(k))
                text += std::string(text.empty() ? "" : " ") + keywords::GetKeywordName(k);
        return text;
    }

    Vector4f SheetVector(const ShaderPropertySheet& sheet, const char* name)
    {
        // A name the sheet lacks gives a negative offset, which must not be read from. The -99
        // vector returned instead matches no value these tests set, so a missing property shows up
        // as a failed comparison.
        const int offset = sheet.FindPropertyOffset(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyVector);
        return offset >= 0 ? sheet.GetValueAt<Vector4f>(offset) : Vector4f(-99, -99, -99, -99);
    }
}

// Checks the whole keyword set after SetupObjectLightmaps, not just the keywords expected to be
// on, so an extra one fails as well as a missing one.
TEST_F(RenderHelpersTest, TheLightmapKeywordsFollowTheIndicesTheWorkflowAndTheLightmapsMode)
{
    struct Case
    {
        // Workflow 2 is the legacy one, which suppresses the directional keywords. Mode 1 is
        // combined directional, mode 2 separate directional, and mode 0 uses neither.
        int workflow, mode;
        uint16_t staticIndex, realtimeIndex;
        const char* expected;
    };
    // The third and fourth rows differ only in workflow. With static index 0 and mode 2, workflow
    // 1 gives LIGHTMAP_ON and DIRLIGHTMAP_SEPARATE, while workflow 2 drops the directional keyword
    // and keeps LIGHTMAP_ON. The first two rows show that 0xFFFF and 0xFFFE both mean no static
    // lightmap.
    const Case cases[] = {
        { 1, 1, 0xFFFF, 0xFFFF, "LIGHTMAP_OFF DYNAMICLIGHTMAP_OFF" },
        { 1, 2, 0xFFFE, 0xFFFF, "LIGHTMAP_OFF DYNAMICLIGHTMAP_OFF" },
        { 1, 2, 0, 0xFFFF, "LIGHTMAP_ON DIRLIGHTMAP_SEPARATE DYNAMICLIGHTMAP_OFF" },
        { 2, 2, 0, 0xFFFF, "LIGHTMAP_ON DYNAMICLIGHTMAP_OFF" },
        { 1, 1, 3, 0xFFFF, "LIGHTMAP_ON DIRLIGHTMAP_COMBINED DYNAMICLIGHTMAP_OFF" },
        { 1, 0, 3, 0xFFFF, "LIGHTMAP_ON DYNAMICLIGHTMAP_OFF" },
        // A realtime lightmap alone: the static part stays off, the directional keyword follows the mode.
        { 1, 1, 0xFFFE, 2, "LIGHTMAP_OFF DIRLIGHTMAP_COMBINED DYNAMICLIGHTMAP_OFF" },
        { 1, 2, 0xFFFF, 0xFFFE, "LIGHTMAP_OFF DIRLIGHTMAP_SEPARATE DYNAMICLIGHTMAP_OFF" },
        // Realtime lightmaps are never drawn here, even with a valid index.
        { 1, 0, 1, 5, "LIGHTMAP_ON DYNAMICLIGHTMAP_OFF" },
    };
    // Each row runs from an empty set and from one with all six keywords on. The second run
    // catches a keyword that the helper fails to turn off, which an empty set would hide.
    for (const Case& c : cases)
        for (bool startAllOn : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.workflow << "/" << c.mode << " " << c.staticIndex << "," << c.realtimeIndex << " from "
                                            << (startAllOn ? "all on" : "all off"));
            m_Lightmaps->giWorkflowMode = c.workflow;
            m_Lightmaps->lightmapsMode = c.mode;
            ShaderPassContext context;
            if (startAllOn)
                for (int k = keywords::kLightmapOff; k <= keywords::kDynamicLightmapOn; k++)
                    context.keywords.Enable(k);
            SetupObjectLightmaps(*m_Lightmaps, LightmapIndices{ c.staticIndex, c.realtimeIndex }, context);
            EXPECT_EQ(LightmapKeywords(context.keywords), c.expected);
        }
}

// Follows the texture IDs from the settings' lightmap array into the device's built-in texture
// slots, then checks that an object without a lightmap does not touch those slots.
TEST_F(RenderHelpersTest, ALightmappedObjectBindsItsLightmapTexturesAndAnIndexPastTheArrayBindsNone)
{
    // The IDs encode their place: the tens digit is the array index plus one, the last digit is 1
    // for the lightmap and 2 for the indirect one. A swapped slot or wrong index is visible in the
    // failure.
    m_Lightmaps->lightmaps.push_back(LightmapIDData{ TextureID(11), TextureID(12) });
    m_Lightmaps->lightmaps.push_back(LightmapIDData{ TextureID(21), TextureID(22) });
    BuiltinShaderParamValues& values = m_Device.GetBuiltinParamValues();
    struct Case { uint16_t index; uint32_t colour, directional; };
    // Index 7 lies past the two entries and comes last on purpose: the slots still hold 11 and 12
    // from index 0, so reading 0 proves that they were overwritten and not merely left unset.
    for (const Case& c : { Case{ 1, 21, 22 }, Case{ 0, 11, 12 }, Case{ 7, 0, 0 } })
    {
        SCOPED_TRACE(c.index);
        ShaderPassContext context;
        SetupObjectLightmaps(*m_Lightmaps, LightmapIndices{ c.index, 0xFFFF }, context);
        EXPECT_EQ(values.texEnvs[kShaderTexEnvLightmap].textureID.m_ID, c.colour);
        EXPECT_EQ(values.texEnvs[kShaderTexEnvLightmapInd].textureID.m_ID, c.directional);
        EXPECT_EQ(values.texEnvs[kShaderTexEnvLightmap].dim, kTexDim2D);
    }
    // An unlit object leaves the bound lightmaps alone.
    ShaderPassContext context;
    SetupObjectLightmaps(*m_Lightmaps, LightmapIndices{ 0xFFFF, 0xFFFF }, context);
    // This 0 is what the index 7 case left behind, so by itself it cannot tell an untouched slot
    // from a cleared one.
    EXPECT_EQ(values.texEnvs[kShaderTexEnvLightmap].textureID.m_ID, 0u);
    // Binding lightmap 1 first gives the slot a non-zero value. The following call without a
    // lightmap must leave its 21 in place, which settles what the zero above could not.
    SetupObjectLightmaps(*m_Lightmaps, LightmapIndices{ 1, 0xFFFF }, context);
    SetupObjectLightmaps(*m_Lightmaps, LightmapIndices{ 0xFFFF, 0xFFFF }, context);
    EXPECT_EQ(values.texEnvs[kShaderTexEnvLightmap].textureID.m_ID, 21u);
}

// Reads both decode vectors back from the pass context by name. The two inputs differ, so swapping
// them between the names would fail.
TEST_F(RenderHelpersTest, TheLightmapDecodeValuesGoIntoThePassContext)
{
    ShaderPassContext context;
    SetupLightmaps(Vector4f(2, 2.2f, 0, 0), Vector4f(4, 1, 0, 1), context);
    EXPECT_EQ(SheetVector(context.properties, "korvi_Lightmap_HDR"), Vector4f(2, 2.2f, 0, 0));
    EXPECT_EQ(SheetVector(context.properties, "korvi_DynamicLightmap_HDR"), Vector4f(4, 1, 0, 1));
    // A second call replaces the values rather than adding names.
    const int count = context.properties.GetPropertyCount();
    // Both names are already in the sheet, so the property count must stay the same while the
    // values change. A growing count would mean that each call appends to the sheet.
    SetupLightmaps(Vector4f(1, 1, 1, 1), Vector4f(0, 0, 0, 0), context);
    EXPECT_EQ(context.properties.GetPropertyCount(), count);
    EXPECT_EQ(SheetVector(context.properties, "korvi_Lightmap_HDR"), Vector4f(1, 1, 1, 1));
}

// Covers both overloads: first the one given a tag value directly, then the one that looks for an
// override in the material's shared data before handing over to the first.
TEST_F(RenderHelpersTest, AReplacementShaderProvidesTheSubShaderOfTheObjectsTagValue)
{
    const int renderType = shadertag::GetShaderTagID("RenderType");
    // Builds a shader with one sub-shader, so its own active index is 0. A null value leaves the
    // RenderType tag out altogether, which differs from having a value the replacement does not
    // know.
    auto shaderTagged = [&](const char* name, const char* value) {
        FakeShaderDesc desc = FakeShaderWithLightModes(name, { Prismel::kLightModeAlways });
        if (value != nullptr)
            desc.subShaders[0].tags = std::string("\"RenderType\" = \"") + value + "\"";
        return MakeFakeShader(desc);
    };
    FakeShaderDesc replacementDesc;
    replacementDesc.name = "Test/Replacement";
    // Opaque becomes sub-shader 0 and Transparent sub-shader 1, so the returned index tells which
    // tag value was matched.
    for (const char* value : { "Opaque", "Transparent" })
    {
        FakeSubShader sub;
        sub.tags = std::string("\"RenderType\" = \"") + value + "\"";
        sub.passes.resize(1);
        replacementDesc.subShaders.push_back(sub);
    }
    Shader* replacement = MakeFakeShader(replacementDesc);
    Shader* opaque = shaderTagged("Test/Opaque", "Opaque");
    Shader* transparent = shaderTagged("Test/Transparent", "Transparent");
    Shader* cutout = shaderTagged("Test/Cutout", "TransparentCutout");
    Shader* untagged = shaderTagged("Test/Untagged", nullptr);
    // Tag values are looked up in the same ID table as tag names, so the value to pass for
    // "Transparent" comes from GetShaderTagID too.
    const int transparentValue = shadertag::GetShaderTagID("Transparent");

    struct Case
    {
        const char* what;
        Shader* shader;
        Shader* replacement;
        int tagID, tagValue, expected;
    };
    // In the third and fourth rows the tag value is -1, so the shader's own RenderType is used:
    // Opaque finds sub-shader 0 and Transparent finds 1. The last row keeps the opaque shader but
    // passes the Transparent value, and gets 1 instead of 0. The second row uses a transparent
    // shader, so its 0 can only come from the missing tag ID.
    const Case cases[] = {
        { "no replacement: the shader's active sub-shader", opaque, nullptr, renderType, -1, 0 },
        { "a replacement without tag: its sub-shader 0", transparent, replacement, -1, -1, 0 },
        { "the shader's own tag value", opaque, replacement, renderType, -1, 0 },
        { "the shader's own tag value", transparent, replacement, renderType, -1, 1 },
        { "a value the replacement lacks: not drawn", cutout, replacement, renderType, -1, -1 },
        { "a shader without the tag: not drawn", untagged, replacement, renderType, -1, -1 },
        { "a given value wins over the shader's", opaque, replacement, renderType, transparentValue, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateSubShaderIndexToUse(c.shader, c.replacement, c.tagID, c.tagValue), c.expected) << c.what << " " << c.shader->GetName();

    // A material's own override of the tag takes precedence over its shader's.
    ShaderReplaceData replace;
    // The shader stays the opaque one in all the material cases, so a result other than 0 must
    // come from the override.
    replace.replacementShader = replacement;
    replace.replacementTagID = renderType;
    struct MaterialCase { const char* overrideValue; int expected; };
    // Without an override the opaque shader's value gives 0. "Transparent" redirects to 1.
    // "Unknown" gives -1, which shows that an override the replacement lacks does not fall back to
    // the shader's own value.
    for (const MaterialCase& c : { MaterialCase{ nullptr, 0 }, MaterialCase{ "Transparent", 1 }, MaterialCase{ "Unknown", -1 } })
    {
        SCOPED_TRACE(c.overrideValue != nullptr ? c.overrideValue : "no override");
        // A new material for each case keeps an earlier override from carrying over.
        Material* material = MakeMaterial(opaque);
        // Other tags around it, so the lookup has to find the right one in the sorted map.
        material->SetOverrideTag(std::string("Aaa"), std::string("x"));
        material->SetOverrideTag(std::string("Zzz"), std::string("y"));
        if (c.overrideValue != nullptr)
            material->SetOverrideTag(std::string("RenderType"), std::string(c.overrideValue));
        // The shared data is acquired after the tags are set, so it holds the overrides under
        // test.
        EXPECT_EQ(CalculateSubShaderIndexToUse(opaque, replace, *Acquire(*material)), c.expected);
    }
}

// Swaps in its own quality settings, switches the flag on and off, and checks both the option bits
// and the pass decision that is based on them.
TEST_F(RenderHelpersTest, APassNeedingSoftVegetationIsDrawnOnlyWhenTheQualityLevelHasIt)
{
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/Vegetation", { Prismel::kLightModeAlways, Prismel::kLightModeAlways });
    // Only pass 1 needs the option. Pass 0 is the control that must be drawn with the flag on or
    // off.
    desc.subShaders[0].passes[1].softVegetation = true;
    Material* material = MakeMaterial(MakeFakeShader(desc));

    // The manager pointer is shared by the whole process, so the previous one is kept and put back
    // for the tests that follow.
    Object* saved = GetManagerPtrFromContext(ManagerContext::kQualitySettings);
    QualitySettings* quality =
        static_cast<QualitySettings*>(Object::Produce(QualitySettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    quality->Reset();
    SetManagerPtrInContext(ManagerContext::kQualitySettings, quality);
    for (bool soft : { false, true })
    {
        SCOPED_TRACE(soft);
        // Every level gets the same flag, so the outcome does not depend on which level is
        // current.
        for (QualitySettings::QualitySetting& level : quality->GetQualitySettingsForEditing())
            level.softVegetation = soft;
        EXPECT_EQ(GetCurrentRenderOptions(), soft ? unsigned(kRenderOptionSoftVegetation) : 0u);
        EXPECT_TRUE(CheckShouldRenderPass(0, *material));
        EXPECT_EQ(CheckShouldRenderPass(1, *material), soft);
        // The shader has passes 0 and 1, so index 2 is the first one past the end and checks the
        // upper bound exactly.
        EXPECT_FALSE(CheckShouldRenderPass(2, *material)) << "no such pass";
    }
    // The old manager goes back before the temporary one is destroyed, so the context does not
    // point at a dead object in between.
    SetManagerPtrInContext(ManagerContext::kQualitySettings, saved);
    DestroySingleObject(quality);
}

// Checks that the matrix and its transform type reach the device together in one call.
TEST_F(RenderHelpersTest, TheObjectMatrixGoesToTheDeviceWithItsTransformType)
{
    Matrix4x4f world;
    world.SetTranslate(Vector3f(1, 2, 3));
    // Calls logged during set-up are dropped, so entry 0 below is the one made by
    // SetupObjectMatrix.
    m_Device.ClearCalls();
    SetupObjectMatrix(world, kOddNegativeScaleTransform);
    // Fatal on failure, because the next line reads the first entry.
    ASSERT_FALSE(m_Device.GetCalls().empty());
    EXPECT_EQ(m_Device.GetCalls()[0], "SetWorldMatrixAndType(4)");
    // The translation sits in column 3, one component per row: row 0 holds the 1 and row 2 the 3
    // of (1, 2, 3).
    EXPECT_EQ(m_Device.GetWorldMatrix().Get(0, 3), 1.0f);
    EXPECT_EQ(m_Device.GetWorldMatrix().Get(2, 3), 3.0f);
}

namespace
{
    // Also logs the immediate-mode calls, which the null device leaves to the shared front end.
    class QuadRecordingDevice : public GfxDeviceNull
    {
    public:
        // Like the other overrides, it records and then forwards, so the base device still goes
        // through its normal begin, vertex and end sequence.
        void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) override
        {
            calls.push_back("Begin(" + std::to_string(int(type)) + ")");
            GfxDeviceNull::ImmediateBegin(type, channels);
        }
        void ImmediateNormal(float x, float y, float z) override
        {
            // Normals are kept as numbers in their own list, because they are compared with a
            // tolerance. Vertices are logged as text and must match exactly.
            normals.push_back(Vector3f(x, y, z));
            GfxDeviceNull::ImmediateNormal(x, y, z);
        }
        void ImmediateVertex(float x, float y, float z) override
        {
            char text[96];
            // %g drops trailing zeros, so 1.0f prints as 1 and the log reads "Vertex(0,1,0)".
            std::snprintf(text, sizeof(text), "Vertex(%g,%g,%g)", x, y, z);
            calls.push_back(text);
            GfxDeviceNull::ImmediateVertex(x, y, z);
        }
        void ImmediateEnd() override
        {
            calls.push_back("End");
            GfxDeviceNull::ImmediateEnd();
        }
        std::vector<std::string> calls;
        std::vector<Vector3f> normals;
    };
}

// Checks the call order and positions as text, then the normals against the camera's own
// conversion and the symmetry of the view.
TEST_F(RenderHelpersTest, TheFullScreenQuadCarriesCameraSpacePointsAsNormals)
{
    QuadRecordingDevice device;
    SetGfxDevice(&device);
    Camera& camera = MakeCamera();
    camera.SetFov(90.0f);
    // Both forms (the eye changes nothing).
    for (int form = 0; form < 2; form++)
    {
        SCOPED_TRACE(form);
        // Both lists are emptied for each form, otherwise the second would be compared with the
        // calls of both.
        device.calls.clear();
        device.normals.clear();
        if (form == 0)
            RenderFullScreenQuad(device, camera, nullptr, Rectf(0, 0, 1, 1), 2.0f);
        else
            RenderFullScreenQuad(device, camera, nullptr, Rectf(0, 0, 1, 1), 2.0f, kMonoOrStereoscopicEyeLeft);
        // The vertices keep their viewport x and y with z at 0. The depth of 2 appears only in the
        // normals.
        const std::vector<std::string> expected = { "Begin(2)", "Vertex(0,0,0)", "Vertex(0,1,0)", "Vertex(1,1,0)", "Vertex(1,0,0)", "End" };
        EXPECT_EQ(device.calls, expected);
        ASSERT_EQ(device.normals.size(), 4u);
        // Each corner's own camera-space point at the depth: the quad's
        // corners mirror each other through the view axis.
        const Vector3f& bottomLeft = device.normals[0];
        EXPECT_EQ(bottomLeft, camera.ViewportToCameraPoint(Vector3f(0, 0, 2.0f)));
        EXPECT_LT(bottomLeft.x, 0.0f);
        EXPECT_LT(bottomLeft.y, 0.0f);
        // Both axes share one depth, so the width to height ratio carries over to the point: a y
        // of -2 goes with an x of -4.
        EXPECT_NEAR(bottomLeft.x, 2.0f * bottomLeft.y, 1e-4f) << "a 2:1 screen";
        // Listed in the order in which the vertices are emitted. Negating y gives the top left,
        // negating both gives the top right, and negating x alone gives the bottom right.
        const Vector3f corners[4] = { bottomLeft, Vector3f(bottomLeft.x, -bottomLeft.y, bottomLeft.z),
            Vector3f(-bottomLeft.x, -bottomLeft.y, bottomLeft.z), Vector3f(-bottomLeft.x, bottomLeft.y, bottomLeft.z) };
        for (int i = 0; i < 4; i++)
        {
            EXPECT_NEAR(device.normals[i].x, corners[i].x, 1e-4f) << i;
            EXPECT_NEAR(device.normals[i].y, corners[i].y, 1e-4f) << i;
            // The depth must come through exactly, while x and y are allowed a small rounding
            // error from the projection.
            EXPECT_EQ(device.normals[i].z, 2.0f) << i;
        }
    }
    // The recording device is a local object, so the fixture's device has to be current again
    // before it goes out of scope.
    SetGfxDevice(&m_Device);
}
