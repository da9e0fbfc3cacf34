// The forward light services: which lights an object's block gets (main,
// additive, vertex and SH lights, the border blends), the built-in light
// values and keywords a pass is set up with, the attenuation curve, and
// the shadow stand-ins (shadows off, their cache a map, the range test).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"

namespace light_manager_tests
{
// The red value marks the lights apart in a debugger, while green 0.5 and blue 0.25 are fixed. The
// same colour goes into color, linearColor and vertexLight.color because the code under test reads
// different ones: the SH take linearColor, the pass set-up takes vertexLight.color. Fields not set
// here keep their defaults, among them range 10, a culling mask with every bit set, no cookie and
// no shadows.
ActiveLight MakeLight(int type, float r, int renderMode = kLightRenderModeAuto)
{
    ActiveLight light;
    light.lightType = type;
    light.renderMode = renderMode;
    light.color = ColorRGBAf(r, 0.5f, 0.25f, 1.0f);
    light.linearColor = light.color;
    light.vertexLight.color = light.color;
    light.vertexLight.type = type;
    light.position = Vector3f(0, 0, 2);
    light.direction = Vector3f(0, 0, 1);
    return light;
}

// The block at offset and its light lists.
struct Found
{
    // These pointers lead into the ActiveLights array handed to the search, not to copies. They
    // can be compared with the array's elements as long as it does not grow in between.
    const ActiveLight* main;
    std::vector<const ActiveLight*> additional;
    std::vector<const ActiveLight*> vertex;
    float lastAdd, lastVertex;
    SphericalHarmonicsL2 sh;
};
// Copies a block out of the raw bytes, so the result outlives the buffer's next clear. The offset
// must be aligned for the record, since the bytes are read in place.
Found Read(const dynamic_array<uint8_t>& buffer, size_t offset)
{
    const ForwardLightsBlock& block = *reinterpret_cast<const ForwardLightsBlock*>(buffer.data() + offset);
    Found found{ block.mainLight, {}, {}, block.lastAddLightBlend, block.lastVertexLightBlend, block.ambientSH };
    for (int i = 0; i < block.addLightCount; ++i)
        found.additional.push_back(block.GetLights()[i]);
    // Vertex lights share one pointer array with the additional ones and start at index
    // addLightCount. With 2 additional and 3 vertex lights they are entries 2 to 4.
    for (int i = 0; i < block.vertexLightCount; ++i)
        found.vertex.push_back(block.GetLights()[block.addLightCount + i]);
    // Holds just for the last block of a buffer: everything from offset to the end must be the
    // record plus its pointers, with nothing left over.
    EXPECT_EQ(buffer.size() - offset, block.GetSize());
    return found;
}

// An exact comparison without a tolerance, so the smallest light contribution counts as lit.
bool IsZero(const SphericalHarmonicsL2& sh)
{
    for (float v : sh.sh)
        if (v != 0.0f)
            return false;
    return true;
}

// Lights in list order with descending importances 10, 9, 8 ...
std::vector<CulledLight> Culled(const std::vector<int32_t>& indices)
{
    // Three indices get importances 10, 9 and 8. The list stays strictly descending, which is the
    // order the search expects, and the gaps between neighbours are equal.
    std::vector<CulledLight> list;
    for (size_t i = 0; i < indices.size(); ++i)
        list.push_back(CulledLight{ indices[i], 10.0f - float(i) });
    return list;
}

// Runs one search straight on a hand-made list. CullPerObjectLights is not involved, so layer
// masks, distances and render-mode biases have no say in what the list holds; a test that wants a
// bias must write it into the importances.
Found Find(const ActiveLights& active, const std::vector<CulledLight>& list, uint32_t flags, int pixelLights,
           const ForwardLightsObject& object = ForwardLightsObject(), bool skipExcluded = false)
{
    // The buffer is shared by every call, which works because Read copies the block out before
    // returning.
    static dynamic_array<uint8_t> s_Buffer(kMemTempAlloc);
    // Clearing first puts the marker bytes at offset 0 and the block at a known offset on each
    // call.
    s_Buffer.clear();
    // The marker is a whole pointer wide, so the block behind it still starts at a pointer-aligned
    // offset.
    s_Buffer.resize_initialized(sizeof(void*), 0xCD);  // a block appends behind what is there
    ForwardLightsParams params;
    params.flags = flags;
    params.pixelLightCount = pixelLights;
    FindForwardLightsForObject(s_Buffer, list.data(), uint32_t(list.size()), active, object, skipExcluded, params);
    // The first marker byte must survive: the search may make the buffer grow but must not write
    // from its start.
    EXPECT_EQ(0xCD, s_Buffer[0]);
    return Read(s_Buffer, sizeof(void*));
}

// Each case walks a list in descending importance. In the second one the importances are 10, 9, 8
// and 7 with 2 pixel lights: light 1 becomes main and uses no pixel slot, lights 0 and 2 fill the
// two slots, and light 4 goes to the vertex lights behind the shared light 2.
TEST(ForwardLights, LightsGoToMainAdditiveVertexAndSHSlotsByKindAndCount)
{
    ActiveLights active;
    active.lights.push_back(MakeLight(kLightPoint, 0.1f));        // 0
    active.lights.push_back(MakeLight(kLightDirectional, 0.2f));  // 1
    active.lights.push_back(MakeLight(kLightSpot, 0.3f));         // 2
    active.lights.push_back(MakeLight(kLightDirectional, 0.4f));  // 3
    active.lights.push_back(MakeLight(kLightPoint, 0.5f));        // 4
    active.lights.push_back(MakeLight(kLightPoint, 0.6f));        // 5
    active.lights.push_back(MakeLight(kLightPoint, 0.7f));        // 6
    active.lights.push_back(MakeLight(kLightPoint, 0.8f));        // 7
    // Taken after the last push_back, because growing the array may move the lights and leave this
    // pointer dangling.
    const ActiveLight* l = active.lights.data();
    struct Case
    {
        const char* what;
        // Indices into active.lights, most important first, not in the order the lights were
        // added.
        std::vector<int32_t> list;
        int pixelLights;
        uint32_t flags;
        const ActiveLight* main;
        std::vector<const ActiveLight*> additional, vertex;
        // Whether light reached the SH. The ambient probe is left at its default, so a non-zero
        // coefficient can come just from a light.
        bool shLit;
    };
    // Importances fall by 1 per place, so no border blend is ever undefined;
    // the blend inserts the last automatic pixel light as the first vertex light.
    const Case cases[] = {
        { "the first directional light is main", { 0, 1, 2, 3 }, 4, 0, &l[1], { &l[0], &l[2], &l[3] }, {}, false },
        { "at the pixel maximum a light goes to the vertex lights, the border light shared", { 0, 1, 2, 4 }, 2, 0, &l[1], { &l[0], &l[2] }, { &l[2], &l[4] }, false },
        { "a directional light past the maximum lights the SH", { 0, 1, 2, 3 }, 2, 0, &l[1], { &l[0], &l[2] }, { &l[2] }, true },
        { "0 pixel lights: points to vertex lights, the fifth to the SH", { 0, 4, 5, 6, 7 }, 0, 0, nullptr, {}, { &l[0], &l[4], &l[5], &l[6] }, true },
        { "no forward-add pass: no additive lights", { 0, 1, 2 }, 4, kForwardLightsNoAddPass, &l[1], {}, { &l[0], &l[2] }, false },
        { "the vertex-lit pass takes the first 8 as vertex lights", { 0, 1, 2 }, 4, kForwardLightsVertexLit, nullptr, {}, { &l[0], &l[1], &l[2] }, false },
        { "a lightmapped object drops what gets no pixel slot", { 0, 4, 5, 6 }, 1, kForwardLightsLightmapped, nullptr, { &l[0] }, {}, false },
        { "a pass without per-object lights takes none", { 0, 1, 2 }, 4, kForwardLightsBaseOnlyDirectional, nullptr, {}, {}, false },
        { "an empty list", {}, 4, 0, nullptr, {}, {}, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Found found = Find(active, Culled(c.list), c.flags, c.pixelLights);
        EXPECT_EQ(c.main, found.main);
        EXPECT_EQ(c.additional, found.additional);
        EXPECT_EQ(c.vertex, found.vertex);
        // A point light sent to the SH still counts as lit here: it is 2 units from the object
        // with range 10, so its attenuation is 1 / (1 + 4 * 25 / 100) = 0.5.
        EXPECT_EQ(c.shLit, !IsZero(found.sh));
    }
}

// Covers both ways to a main light: the view's own one, announced by hasMainLight as active light
// 0, and the first suitable directional light met while walking the list.
TEST(ForwardLights, TheViewsMainLightAndCookiesDecideTheMainSlot)
{
    ActiveLights active;
    active.lights.push_back(MakeLight(kLightDirectional, 0.9f));
    active.lights.push_back(MakeLight(kLightDirectional, 0.2f));
    // States that active light 0 is the view's main light, which lets it win although the first
    // list below names light 1 as more important.
    active.hasMainLight = true;
    const ActiveLight* l = active.lights.data();
    // Active light 0 is main even when listed late; it is not also additive.
    Found found = Find(active, Culled({ 1, 0 }), 0, 4);
    EXPECT_EQ(&l[0], found.main);
    EXPECT_EQ(std::vector<const ActiveLight*>{ &l[1] }, found.additional);

    // Not on the object's layer: the walk picks the main light from the list.
    active.lights[0].cullingMask = ~1u;
    // The mask now lacks bit 0, the layer of the default object. Light 0 is still in the list
    // because Find passes the list on as written, so the walk can meet it.
    found = Find(active, Culled({ 0, 1 }), 0, 4);
    EXPECT_EQ(&l[0], found.main) << "a directional light met first in the walk";
    // The full mask is put back so that the cookie is the one thing that decides the last case.
    active.lights[0].cullingMask = ~0u;

    // A directional light with a cookie is never main: it is additive.
    active.hasMainLight = false;
    // With the cookie light 0 is passed over for main, though it comes first in the list, and
    // light 1 behind it takes the slot.
    active.lights[0].hasCookie = true;
    found = Find(active, Culled({ 0, 1 }), 0, 4);
    EXPECT_EQ(&l[1], found.main);
    EXPECT_EQ(std::vector<const ActiveLight*>{ &l[0] }, found.additional);
}

// Render modes show up twice: as the bias of 1000 in the importances and as a rule for the slot.
// The border blend divides by a difference of importances, which says nothing useful when one side
// carries the bias, so it must stay at 1.
TEST(ForwardLights, ForcedLightsKeepTheirSlotsAndTheSortBiasStopsTheBlend)
{
    ActiveLights active;
    active.lights.push_back(MakeLight(kLightPoint, 0.1f, kLightRenderModeForcePixel));
    active.lights.push_back(MakeLight(kLightPoint, 0.2f));
    active.lights.push_back(MakeLight(kLightPoint, 0.3f));
    active.lights.push_back(MakeLight(kLightPoint, 0.4f, kLightRenderModeForceVertex));
    const ActiveLight* l = active.lights.data();
    // Importances as culling gives them: the force-pixel light carries +1000.
    const std::vector<CulledLight> list = { { 0, 1000.5f }, { 1, 0.7f }, { 2, 0.2f }, { 3, -999.0f } };
    // With 2 pixel lights the force-pixel light uses one slot and automatic light 1 the other,
    // which leaves light 2 for the vertex lights.
    const Found found = Find(active, list, 0, 2);
    EXPECT_EQ((std::vector<const ActiveLight*>{ &l[0], &l[1] }), found.additional);
    // Light 1 is missing at the front of the vertex lights: without a blend the last pixel light
    // keeps its full share and is not listed twice.
    EXPECT_EQ((std::vector<const ActiveLight*>{ &l[2], &l[3] }), found.vertex) << "force vertex takes a vertex slot";
    EXPECT_EQ(1.0f, found.lastAdd) << "1000.5 - 0.2 spans the sort bias: no blend";
    EXPECT_EQ(1.0f, found.lastVertex) << "0.7 - (-999) spans it too";
}

// When the object moves and two lights swap places at the pixel limit, a hard switch would pop.
// The last pixel light therefore fades by its lead over the next light, and the vertex lights
// carry the rest.
TEST(ForwardLights, TheBorderBlendSharesTheLastPixelLightWithTheVertexLights)
{
    ActiveLights active;
    for (int i = 0; i < 4; ++i)
        active.lights.push_back(MakeLight(kLightPoint, 0.1f * float(i + 1)));
    const ActiveLight* l = active.lights.data();
    // Uneven gaps make the blend easy to tell from 0 and 1. Light 1 is the last pixel light with
    // importance 3, light 2 the first one left out with 1, and light 0 leads with 4.
    const std::vector<CulledLight> list = { { 0, 4.0f }, { 1, 3.0f }, { 2, 1.0f }, { 3, 0.5f } };
    const Found found = Find(active, list, 0, 2);
    EXPECT_EQ((std::vector<const ActiveLight*>{ &l[0], &l[1] }), found.additional);
    // Blend(1) = (3 - 1) / (4 - 1 + 0.001).
    EXPECT_FLOAT_EQ(2.0f / 3.001f, found.lastAdd);
    // Light 1 is in both lists: about 0.666 of it is drawn as a pixel light, and the first vertex
    // slot takes the remaining 0.334 when the base pass is set up.
    EXPECT_EQ((std::vector<const ActiveLight*>{ &l[1], &l[2], &l[3] }), found.vertex);
    // k = 2 additive + 2 vertex - 1 = 3 is the last walked: no vertex blend.
    EXPECT_EQ(1.0f, found.lastVertex);

    // Lightmapped: the blend is kept, but nothing is shared out.
    const Found lightmapped = Find(active, list, kForwardLightsLightmapped, 2);
    EXPECT_FLOAT_EQ(2.0f / 3.001f, lightmapped.lastAdd);
    EXPECT_TRUE(lightmapped.vertex.empty());
}

// The isExcluded mark has no effect by itself; the caller's skipExcluded argument decides. Four
// pixel slots are enough for both lights, so a missing light can be due to the exclusion alone.
TEST(ForwardLights, ExcludedLightsAreSkippedOnlyWhenAsked)
{
    ActiveLights active;
    active.lights.push_back(MakeLight(kLightPoint, 0.1f));
    active.lights.push_back(MakeLight(kLightPoint, 0.2f));
    active.lights[0].isExcluded = true;
    const ActiveLight* l = active.lights.data();
    EXPECT_EQ((std::vector<const ActiveLight*>{ &l[1] }), Find(active, Culled({ 0, 1 }), 0, 4, ForwardLightsObject(), true).additional);
    EXPECT_EQ((std::vector<const ActiveLight*>{ &l[0], &l[1] }), Find(active, Culled({ 0, 1 }), 0, 4, ForwardLightsObject(), false).additional);
}

// Skipping a light must equal a list that never held it. Dropping it at the end would not do,
// since blends are made from neighbouring importances and a light already added to the SH cannot
// be taken out exactly.
TEST(ForwardLights, AnExcludedLightLateInTheListGivesTheBlockOfTheListWithoutIt)
{
    // The excluded light comes after SH lights and behind the border lights,
    // with uneven importances: the blends depend on the neighbours the list has.
    ActiveLights active;
    active.hasMainLight = true;
    active.lights.push_back(MakeLight(kLightDirectional, 0.9f));
    for (int i = 1; i <= 8; ++i)
        active.lights.push_back(MakeLight(kLightPoint, 0.1f * float(i)));
    active.lights[7].isExcluded = true;
    // Entry i belongs to light i. Without light 7, light 0 is main, lights 1 and 2 take the pixel
    // slots, and the blend is (7.0 - 5.2) / (7.5 - 5.2 + 0.001), about 0.78.
    const float importances[] = { 9.0f, 7.5f, 7.0f, 5.2f, 5.0f, 4.1f, 3.0f, 2.6f, 1.0f };
    std::vector<CulledLight> all, kept;
    for (int32_t i = 0; i < 9; ++i)
    {
        all.push_back(CulledLight{ i, importances[i] });
        // Leaves out light 7 but keeps the other importances as they are, so both lists stay in
        // descending order.
        if (i != 7)
            kept.push_back(CulledLight{ i, importances[i] });
    }
    ForwardLightsParams params;
    params.pixelLightCount = 2;
    ForwardLightsObject object;
    object.worldAABB = AABB(Vector3f(1, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    // Both behind a block already in the buffer, which a walk taken back must leave as it is.
    dynamic_array<uint8_t> skipped(kMemTempAlloc), expected(kMemTempAlloc);
    // Both buffers begin with the same block from the same call, so the blocks compared later
    // start at the same offset in each.
    for (dynamic_array<uint8_t>* buffer : { &skipped, &expected })
        FindForwardLightsForObject(*buffer, kept.data(), uint32_t(kept.size()), active, object, false, params);
    // One offset serves both buffers. It has to be taken here, before the second block is
    // appended.
    const size_t first = expected.size();
    FindForwardLightsForObject(skipped, all.data(), uint32_t(all.size()), active, object, true, params);
    FindForwardLightsForObject(expected, kept.data(), uint32_t(kept.size()), active, object, false, params);
    // Fatal on purpose: with different sizes the two blocks hold different numbers of lights, and
    // the comparisons below would have little meaning.
    ASSERT_EQ(expected.size(), skipped.size());
    const Found want = Read(expected, first), got = Read(skipped, first);
    EXPECT_EQ(want.main, got.main);
    EXPECT_EQ(want.additional, got.additional);
    EXPECT_EQ(want.vertex, got.vertex);
    // Compares the bits rather than the values, so even a different order of the same arithmetic
    // would show.
    EXPECT_EQ(0, memcmp(&want.lastAdd, &got.lastAdd, sizeof(float)));
    EXPECT_EQ(0, memcmp(&want.lastVertex, &got.lastVertex, sizeof(float)));
    EXPECT_EQ(0, memcmp(&want.sh, &got.sh, sizeof(SphericalHarmonicsL2))) << "the same SH, bit for bit";
    // These last checks keep the test from passing on trivial blocks. Lights 3, 4, 5, 6 and 8
    // compete for four vertex slots, so at least one must go on to the SH.
    EXPECT_EQ(4u, want.vertex.size());
    EXPECT_LT(want.lastAdd, 1.0f);
    EXPECT_FALSE(IsZero(want.sh)) << "a light went to the SH";
}

// The first half sends one lamp into the SH and rebuilds the result by hand; the second uses an
// empty list, so that nothing but the object's probe can fill the coefficients.
TEST(ForwardLights, SHLightsAreAttenuatedAndProbesReplaceTheAmbient)
{
    ActiveLights active;
    ActiveLight lamp = MakeLight(kLightPoint, 1.0f);
    // White in linearColor makes each channel of the expected light equal to the attenuation
    // alone. MakeLight's color keeps its other green and blue, which would show if the wrong field
    // were read.
    lamp.linearColor = ColorRGBAf(1, 1, 1, 1);
    lamp.range = 10.0f;
    lamp.position = Vector3f(0, 3, 0);
    active.lights.push_back(lamp);
    ForwardLightsObject object;
    // Used by the direct call at the end of the test; Find builds parameters of its own.
    ForwardLightsParams params;
    params.pixelLightCount = 0;
    // The fifth vertex light goes to the SH: fill four slots first.
    for (int i = 0; i < 4; ++i)
        active.lights.push_back(MakeLight(kLightPoint, 0.5f));
    // The lamp is light 0 in the array but last in the list, so lights 1 to 4 take the vertex
    // slots before the walk reaches it.
    std::vector<CulledLight> list = Culled({ 1, 2, 3, 4, 0 });
    const Found found = Find(active, list, 0, 0, object);
    SphericalHarmonicsL2 expected;
    expected.SetZero();
    // The lamp is 3 units from the object and has range 10: 1 / (1 + 9 * 25 / 100) = 1 / 3.25,
    // about 0.308.
    const float atten = 1.0f / (1.0f + 9.0f * 25.0f / 100.0f);
    // The direction points from the object towards the lamp, which is straight up from the origin.
    expected.AddDirectionalLight(Vector3f(0, 1, 0), ColorRGBAf(atten, atten, atten, atten));
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_NEAR(expected.sh[i], found.sh.sh[i], 1e-5f) << i;

    // With light probes the ambient is not used and the probe is added with its occlusion.
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    probe.sh[0] = 0.75f;
    object.usesLightProbes = true;
    object.probe = &probe;
    object.probeOcclusion = 0.25f;
    params.ambientProbe.SetZero();
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    // A non-zero ambient in every coefficient makes a mistake visible: if it were added as well,
    // the first value would be 5.75 instead of 0.75 and the second 5 instead of 0.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        params.ambientProbe.sh[i] = 5.0f;
    // A null list is fine here because the count is 0.
    FindForwardLightsForObject(buffer, nullptr, 0, active, object, false, params);
    const ForwardLightsBlock& block = *reinterpret_cast<const ForwardLightsBlock*>(buffer.data());
    EXPECT_EQ(0.75f, block.ambientSH.sh[0]);
    EXPECT_EQ(0.0f, block.ambientSH.sh[1]);
    EXPECT_EQ(0.25f, block.probeOcclusion);
}

// The active lights are near 0, far 1, sun 2, forcedVertex 3 and otherLayer 4. Far is 50 units
// away with range 10 and otherLayer has just bit 5 while the object is on layer 0, so both drop
// out.
TEST(ForwardLights, PerObjectCullingSortsByImportanceAndSkipsOtherLayersAndFarLights)
{
    ActiveLights active;
    ActiveLight near = MakeLight(kLightPoint, 1.0f);
    near.position = Vector3f(0, 0, 1);
    ActiveLight far = MakeLight(kLightPoint, 1.0f);
    far.position = Vector3f(0, 0, 50);
    ActiveLight sun = MakeLight(kLightDirectional, 0.2f);
    ActiveLight forcedVertex = MakeLight(kLightPoint, 1.0f, kLightRenderModeForceVertex);
    ActiveLight otherLayer = MakeLight(kLightDirectional, 1.0f);
    otherLayer.cullingMask = 1u << 5;
    for (const ActiveLight& light : { near, far, sun, forcedVertex, otherLayer })
        active.lights.push_back(light);
    ForwardLightsObject object;
    object.worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    CulledLight out[8];
    const uint32_t count = CullPerObjectLights(active, object, out, 8);
    ASSERT_EQ(3u, count);
    // The grey value of near is 0.3 * 1 + 0.59 * 0.5 + 0.11 * 0.25 = 0.6225. The sun has 0.3825,
    // with no distance falloff and no shadow factor. Near loses little at this distance, so it
    // stays ahead.
    EXPECT_EQ(0, out[0].lightIndex);
    EXPECT_EQ(2, out[1].lightIndex);
    EXPECT_EQ(3, out[2].lightIndex);
    // The force-vertex bias of -1000 swamps the brightness, which is below 1, so such a light
    // sorts behind the automatic ones.
    EXPECT_LT(out[2].importance, -900.0f);
    EXPECT_EQ(1u, CullPerObjectLights(active, object, out, 1)) << "a full list keeps the most important";
    EXPECT_EQ(0, out[0].lightIndex);
}

// Three forms of the falloff 1 / (1 + 25 * d² / r²) are tied together: the definition within a
// tolerance, the four-lane and scalar forms bit for bit, and the normalized form that also fades
// to 0 at the range.
TEST(LightAttenuation, TheCurveAndItsFourLaneFormAgreeWithTheDefinition)
{
    // The factor is 25 / range², here 25 / 100.
    EXPECT_FLOAT_EQ(0.25f, CalculateLightQuadFac(10.0f));
    const float d2[4] = { 0.0f, 1.0f, 50.0f, 1e6f }, r2[4] = { 100.0f, 4.0f, 100.0f, 1.0f };
    float lanes[4];
    LightAttenuateApprox(d2, r2, lanes);
    for (int i = 0; i < 4; ++i)
    {
        const float exact = 1.0f / (1.0f + d2[i] * 25.0f / r2[i]);
        // The tolerance is relative. The last lane is about 4e-8, so a fixed tolerance of 1e-6
        // would accept even 0 there.
        EXPECT_NEAR(exact, lanes[i], exact * 1e-6f) << i;
        const float scalar = LightAttenuateApproxScalar(d2[i], r2[i]);
        EXPECT_EQ(0, memcmp(&scalar, &lanes[i], sizeof(float))) << "lane " << i << " matches the portable form bit for bit";
    }
    // Every estimate of the table: x = 1 + d² walks the 256 mantissa steps
    // of [1, 2) and [2, 4), four lanes at a time.
    for (int exponent = 0; exponent < 2; ++exponent)
        for (int k = 0; k < 256; k += 4)
        {
            // A squared range of 25 cancels the 25 of the formula, which leaves x = 1 + d².
            float d2k[4], r2k[4] = { 25.0f, 25.0f, 25.0f, 25.0f };
            // The half step puts x in the middle of its mantissa step, away from the edges. For
            // exponent 1 and step 0, d² is 2 * (1 + 0.5 / 256) - 1 = 1.00390625, so x is just
            // above 2.
            for (int i = 0; i < 4; ++i)
                d2k[i] = float(1 << exponent) * (1.0f + (float(k + i) + 0.5f) / 256.0f) - 1.0f;
            LightAttenuateApprox(d2k, r2k, lanes);
            for (int i = 0; i < 4; ++i)
            {
                const float scalar = LightAttenuateApproxScalar(d2k[i], r2k[i]);
                ASSERT_EQ(0, memcmp(&scalar, &lanes[i], sizeof(float))) << "step " << k + i << " of [" << (1 << exponent) << ", " << (2 << exponent) << ")";
            }
        }
    // Out-of-range lanes (no range, a range far below the distance, huge
    // values) agree with the portable form too.
    const float d2b[4] = { 1.0f, 1e30f, 3.0e38f, 7.0f }, r2b[4] = { 0.0f, 1e-10f, 1.0f, 1e-30f };
    LightAttenuateApprox(d2b, r2b, lanes);
    for (int i = 0; i < 4; ++i)
    {
        const float scalar = LightAttenuateApproxScalar(d2b[i], r2b[i]);
        // Bits are compared because a NaN would not equal itself, and because the point is
        // agreement of the two forms, not a particular value.
        EXPECT_EQ(0, memcmp(&scalar, &lanes[i], sizeof(float))) << "special lane " << i << ": " << scalar << " vs " << lanes[i];
    }
    // Here x is the squared distance divided by the squared range, so 1 is the edge of the light.
    // For 0.2 the curve gives 1 / (1 + 25 * 0.2) = 1 / 6.
    struct Case { float x, expected; };
    const float a064 = 1.0f / (1.0f + 25.0f * 0.64f);
    const Case cases[] = { { 0.0f, 1.0f }, { 0.64f, a064 }, { 1.0f, 0.0f }, { 1.5f, 0.0f }, { 0.2f, 1.0f / 6.0f } };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, LightAttenuateNormalized(c.x), 1e-6f) << c.x;
    // 0.82 is halfway through the fade from 0.64 to 1, so the value must lie above 0 but below the
    // plain curve's 1 / 21.5.
    EXPECT_GT(LightAttenuateNormalized(0.82f), 0.0f);
    EXPECT_LT(LightAttenuateNormalized(0.82f), 1.0f / (1.0f + 25.0f * 0.82f)) << "faded after 0.64";
    EXPECT_EQ(1000.0f, GetRenderModeSortBias(kLightRenderModeForcePixel));
    EXPECT_EQ(-1000.0f, GetRenderModeSortBias(kLightRenderModeForceVertex));
    EXPECT_EQ(0.0f, GetRenderModeSortBias(kLightRenderModeAuto));
}

// Gives each test a fresh null device and pass context. The set-up functions write built-in values
// to the device, keywords and textures to the context, and the tests read both back.
class ForwardLightSetupTest : public testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so no test works without the
    // engine classes.
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        SetGfxDevice(&m_Device);
    }
    // The device is a member of the fixture and dies with it, so the global pointer must be
    // cleared first.
    void TearDown() override { SetGfxDevice(nullptr); }
    // Returns a reference into the device's live values, so a test can also plant a value and see
    // whether a call overwrites it.
    Vector4f& Value(const char* name) { return m_Device.GetBuiltinParamValues().vectors[GetBuiltinVectorIndex(name)]; }
    bool Keyword(const char* name) { return m_Context.keywords.IsEnabled(GetKeywordIndex(name)); }
    // The position in the array is the keyword's index, so the order must match the engine's. A
    // name not in the array, a misspelt one included, gets the index of VERTEXLIGHT_ON.
    static int GetKeywordIndex(const char* name)
    {
        static const char* const names[] = { "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE" };
        for (int i = 0; i < 5; ++i)
            if (strcmp(names[i], name) == 0)
                return i;
        return 21;  // VERTEXLIGHT_ON
    }
    GfxDeviceNull m_Device;
    ShaderPassContext m_Context;
};

TEST_F(ForwardLightSetupTest, BaseAndAddPassesGetTheLightPositionColourAndTypeKeyword)
{
    ActiveLight sun = MakeLight(kLightDirectional, 1.0f);
    sun.direction = Vector3f(0, -1, 0);
    // Differs from the light's color to show which one is read: half of (2, 1, 0.5, 2) gives the
    // expected (1, 0.5, 0.25, 1), alpha included.
    sun.vertexLight.color = ColorRGBAf(2.0f, 1.0f, 0.5f, 2.0f);
    ForwardLightsBlock block = {};
    block.mainLight = &sun;
    block.probeOcclusion = 0.5f;
    block.lastAddLightBlend = block.lastVertexLightBlend = 1.0f;
    SetupForwardBaseLights(block, m_Context, nullptr, nullptr);
    // Towards the light, w 0 for a direction; colour times the probe occlusion.
    EXPECT_EQ(Vector4f(0, 1, 0, 0), Value("_WorldSpaceLightPos0"));
    EXPECT_EQ(Vector4f(1.0f, 0.5f, 0.25f, 1.0f), Value("_LightColor0"));
    EXPECT_TRUE(Keyword("DIRECTIONAL"));

    block.mainLight = nullptr;
    // Without a main light the values must be written as zero, not skipped, or the sun of the
    // previous call would go on lighting the next object.
    SetupForwardBaseLights(block, m_Context, nullptr, nullptr);
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Value("_LightColor0"));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Value("_WorldSpaceLightPos0"));

    ActiveLight lamp = MakeLight(kLightPoint, 0.5f);
    lamp.position = Vector3f(1, 2, 3);
    lamp.range = 4.0f;
    SetupForwardAddLight(lamp, 0.5f, m_Context, nullptr, nullptr);
    EXPECT_EQ(Vector4f(1, 2, 3, 1), Value("_WorldSpaceLightPos0"));
    // The lamp's colour (0.5, 0.5, 0.25, 1) times the light scale 0.5; alpha is scaled too.
    EXPECT_EQ(Vector4f(0.25f, 0.25f, 0.125f, 0.5f), Value("_LightColor0"));
    EXPECT_TRUE(Keyword("POINT"));
    // The context is the one the sun used, so choosing a type keyword must also switch off the
    // others.
    EXPECT_FALSE(Keyword("DIRECTIONAL"));
    EXPECT_FALSE(Keyword("SPOT"));
    // Point: world-to-light scaled by 1/range.
    EXPECT_FLOAT_EQ(0.25f, m_Device.GetBuiltinParamValues().matrices[GetBuiltinMatrixIndex("korvi_WorldToLight")].Get(0, 0));

    lamp.hasCookie = true;
    SetupLightShaderKeyword(lamp, m_Context);
    EXPECT_TRUE(Keyword("POINT_COOKIE"));
    EXPECT_FALSE(Keyword("POINT"));
    ActiveLight area = MakeLight(kLightArea, 1.0f);
    // An area light has no keyword of its own, yet it must still clear the one left by the lamp.
    SetupLightShaderKeyword(area, m_Context);
    for (const char* name : { "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE" })
        EXPECT_FALSE(Keyword(name)) << name;
}

TEST_F(ForwardLightSetupTest, ALightWithoutACookieBindsTheDefaultTexturesTheCallerPasses)
{
    Texture2D* spotDefault = ProduceForTests<Texture2D>();
    Texture2D* pointDefault = ProduceForTests<Texture2D>();
    Texture2D* cookie = ProduceForTests<Texture2D>();
    for (Texture2D* t : { spotDefault, pointDefault, cookie })
        t->InitTexture(4, 4, kTexFormatRGBA32);
    struct Case
    {
        int type;
        bool hasCookie;
        Texture2D* expected;
    };
    // Two rows bind nothing: a directional light without a cookie has no default texture, and an
    // area light ignores even the cookie it has.
    const Case cases[] = {
        { kLightSpot, false, spotDefault },  { kLightSpot, true, cookie },        { kLightPoint, false, pointDefault },
        { kLightPoint, true, cookie },       { kLightDirectional, false, nullptr }, { kLightDirectional, true, cookie },
        { kLightArea, true, nullptr },
    };
    const Prismel::FastPropertyName name("_LightTexture0");
    for (const Case& c : cases)
    {
        // A new context for each case, since a texture bound by an earlier one would otherwise
        // still be found.
        ShaderPassContext context;
        ActiveLight light = MakeLight(c.type, 1.0f);
        light.range = 2.0f;
        light.hasCookie = c.hasCookie;
        light.cookie = c.hasCookie ? cookie : nullptr;
        SetupForwardAddLight(light, 1.0f, context, spotDefault, pointDefault);
        // A negative offset means that the property was never set in this context.
        const int offset = context.properties.FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture);
        if (c.expected == nullptr)
        {
            EXPECT_LT(offset, 0) << "type " << c.type << " binds no light texture";
            continue;
        }
        ASSERT_GE(offset, 0) << "type " << c.type << " cookie " << c.hasCookie;
        EXPECT_EQ(c.expected->GetTextureID().m_ID, context.properties.GetTextureAt(offset).texEnv.textureID.m_ID)
            << "type " << c.type << " cookie " << c.hasCookie;
    }
    // The defaults come only from the arguments: null binds nothing.
    ShaderPassContext context;
    ActiveLight spot = MakeLight(kLightSpot, 1.0f);
    SetupForwardAddLight(spot, 1.0f, context, nullptr, nullptr);
    EXPECT_LT(context.properties.FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture), 0);
    for (Texture2D* t : { spotDefault, pointDefault, cookie })
        DestroySingleObject(t);
}

TEST_F(ForwardLightSetupTest, TheBasePassWritesFourVertexLightsOnlyWhenItHasThem)
{
    ActiveLight a = MakeLight(kLightPoint, 1.0f), b = MakeLight(kLightPoint, 1.0f);
    a.position = Vector3f(1, 2, 3);
    a.range = 5.0f;
    a.vertexLight.color = ColorRGBAf(1, 1, 1, 1);
    b.position = Vector3f(4, 5, 6);
    b.range = 10.0f;
    b.vertexLight.color = ColorRGBAf(1, 1, 1, 1);
    // Rebuilds the block's layout in memory: GetLights reads the pointers right behind the record,
    // so the array must follow it directly. The zeroed addLightCount makes the first pointer a
    // vertex light.
    struct Storage
    {
        ForwardLightsBlock block;
        const ActiveLight* lights[2];
    } storage = {};
    storage.block.vertexLightCount = 2;
    storage.block.lastAddLightBlend = 0.25f;
    storage.block.lastVertexLightBlend = 0.5f;
    storage.block.probeOcclusion = 1.0f;
    storage.lights[0] = &a;
    storage.lights[1] = &b;
    SetupForwardBaseLights(storage.block, m_Context, nullptr, nullptr);
    EXPECT_TRUE(Keyword("VERTEXLIGHT_ON"));
    // One vector holds the x of all four lights, not one light's position. Lights a and b fill the
    // first two lanes.
    EXPECT_EQ(Vector4f(1, 4, 0, 0), Value("korvi_4LightPosX0"));
    EXPECT_EQ(Vector4f(3, 6, 0, 0), Value("korvi_4LightPosZ0"));
    // Each lane is 25 / range²: 25 / 25 = 1 for a and 25 / 100 = 0.25 for b. Empty lanes get 1,
    // and their colour of 0 keeps them dark.
    EXPECT_EQ(Vector4f(1.0f, 0.25f, 1, 1), Value("korvi_4LightAtten0"));
    EXPECT_EQ(Vector4f(0.75f, 0.75f, 0.75f, 0.75f), Value("korvi_LightColor0")) << "the first takes what the last pixel light left";
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 0.5f, 0.5f), Value("korvi_LightColor1")) << "the last takes the vertex blend";
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Value("korvi_LightColor2"));

    // No vertex lights: the four-light arrays stay as they were.
    storage.block.vertexLightCount = 0;
    // A planted value that no light here would produce, so an unwanted write shows.
    Value("korvi_4LightPosX0") = Vector4f(9, 9, 9, 9);
    SetupForwardBaseLights(storage.block, m_Context, nullptr, nullptr);
    EXPECT_FALSE(Keyword("VERTEXLIGHT_ON"));
    EXPECT_EQ(Vector4f(9, 9, 9, 9), Value("korvi_4LightPosX0"));
}

TEST_F(ForwardLightSetupTest, VertexLightParametersAreInViewSpaceWithTheirAttenuation)
{
    // A pure translation as view matrix: positions move by -10 in z, directions stay as they are.
    m_Device.GetBuiltinParamValues().matrices[kShaderMatView].SetTranslate(Vector3f(0, 0, -10));
    // With no lights all 8 slots still get their neutral values, so nothing from an earlier object
    // stays behind. The null pointer is fine for a count of 0.
    SetupVertexLightShaderParams(0, nullptr, m_Context);
    for (int i = 0; i < 8; ++i)
    {
        const std::string n = std::to_string(i);
        EXPECT_EQ(Vector4f(0, 0, 0, 0), Value(("korvi_LightColor" + n).c_str()));
        EXPECT_EQ(Vector4f(0, 0, 1, 0), Value(("korvi_LightPosition" + n).c_str()));
    }
    EXPECT_EQ(Vector4f(0, 0, 1, 0), Value("korvi_VertexLightParams"));
    for (const char* name : { "SPOT", "DIRECTIONAL", "POINT" })
        EXPECT_FALSE(Keyword(name)) << name;

    GfxVertexLight lights[2];
    lights[0].type = kLightSpot;
    lights[0].position = Vector4f(1, 2, 3, 1);
    lights[0].spotDirection = Vector4f(0, 0, 1, 0);
    lights[0].spotAngle = 60.0f;
    lights[0].quadAtten = 0.25f;
    lights[0].range = 10.0f;
    lights[0].color = ColorRGBAf(0.5f, 0.5f, 0.5f, 1);
    lights[1].type = kLightPoint;
    lights[1].spotAngle = -1.0f;
    lights[1].position = Vector4f(0, 0, 0, 1);
    lights[1].quadAtten = 1.0f;
    lights[1].range = 5.0f;
    SetupVertexLightShaderParams(2, lights, m_Context);
    // World z 3 becomes 3 - 10 = -7 in view space, and w stays 1 for a position.
    EXPECT_EQ(Vector4f(1, 2, -7, 1), Value("korvi_LightPosition0"));
    // Stored reversed, pointing back towards the light. With w 0 the view's translation does not
    // move it.
    EXPECT_EQ(Vector4f(0, 0, -1, 0), Value("korvi_SpotDirection0"));
    // The spot angle of 60 degrees is the full cone, so its half is 30 and its quarter 15. The
    // scale 1 / (cos 15 - cos 30) is about 10 and spreads the cone's soft edge over 0 to 1.
    const float cosHalf = std::cos(30.0f * 3.14159265358979323846f / 180.0f);
    const float cosQuarter = std::cos(15.0f * 3.14159265358979323846f / 180.0f);
    const Vector4f spot = Value("korvi_LightAtten0");
    EXPECT_FLOAT_EQ(cosHalf, spot.x);
    EXPECT_FLOAT_EQ(1.0f / (cosQuarter - cosHalf), spot.y);
    EXPECT_EQ(0.25f, spot.z);
    // The last component is the squared range, 10 * 10.
    EXPECT_EQ(100.0f, spot.w);
    // A light that is no spot gets -1 and 1 in the cone terms, followed by its quadratic factor
    // and its squared range of 25.
    EXPECT_EQ(Vector4f(-1, 1, 1, 25), Value("korvi_LightAtten1"));
    EXPECT_EQ(Vector4f(0, 0, 1, 0), Value("korvi_SpotDirection1"));
    // The first component is the number of lights, 0 in the empty case above.
    EXPECT_EQ(Vector4f(2, 0, 1, 0), Value("korvi_VertexLightParams"));
    // One keyword covers the whole set, and with a spot and a point light together it is SPOT.
    EXPECT_TRUE(Keyword("SPOT"));
    EXPECT_FALSE(Keyword("POINT"));
}

TEST_F(ForwardLightSetupTest, TheScissorRectScalesIntoTheViewportAndIsRestoredOrCleared)
{
    // The second rectangle is the right eye's. It covers the whole viewport, so using it with
    // stereo off would give a clearly different result.
    const Rectf rects[2] = { Rectf(0.25f, 0.5f, 0.5f, 0.25f), Rectf(0, 0, 1, 1) };
    SetLightScissorRect(rects, false, Rectf(10, 20, 200, 100), false, m_Device);
    EXPECT_TRUE(m_Device.IsScissorEnabled());
    // x is 10 + 0.25 * 200 = 60, y is 20 + 0.5 * 100 = 70, and the size is 0.5 * 200 by 0.25 *
    // 100.
    EXPECT_EQ(RectInt(60, 70, 100, 25), m_Device.GetScissorRect());
    SetLightScissorRect(rects, false, Rectf(10, 20, 200, 100), true, m_Device);
    // Without the viewport offset the 10 and 20 drop out, while the scaling by the viewport's size
    // stays.
    EXPECT_EQ(RectInt(50, 50, 100, 25), m_Device.GetScissorRect());
    ClearScissorRect(true, RectInt(1, 2, 3, 4), m_Device);
    EXPECT_EQ(RectInt(1, 2, 3, 4), m_Device.GetScissorRect());
    // Without restoring, the rectangle argument plays no part and the scissor test is switched
    // off.
    ClearScissorRect(false, RectInt(), m_Device);
    EXPECT_FALSE(m_Device.IsScissorEnabled());
}

TEST(ShadowStandIns, ObjectsAreInShadowRangeWhenTheirNearestPointIsWithinTheDistance)
{
    // The shadow sphere of radius 10 around the camera (with a far plane instead, the far plane decides).
    ShadowJobData data;
    data.cameraPosition = Vector3f(0, 0, 0);
    data.shadowDistance = 10.0f;
    data.hasShadowSphere = true;
    data.shadowSphereCenter = Vector3f(0, 0, 0);
    data.shadowSphereRadius = 10.0f;
    struct Case
    {
        Vector3f centre, extent;
        bool inRange;
    };
    // Distances are measured to the nearest point of the box, so its extent can bring in an object
    // whose centre is outside. The last box surrounds the camera, which makes its distance 0.
    const Case cases[] = {
        { Vector3f(0, 0, 5), Vector3f(1, 1, 1), true },
        { Vector3f(0, 0, 10.5f), Vector3f(1, 1, 1), true },   // nearest point at 9.5
        { Vector3f(0, 0, 11.5f), Vector3f(1, 1, 1), false },  // nearest point at 10.5
        { Vector3f(8, 8, 0), Vector3f(0, 0, 0), false },      // 11.3 away
        { Vector3f(0, 0, 0), Vector3f(100, 100, 100), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inRange, IsObjectWithinShadowRange(data, AABB(c.centre, c.extent))) << c.centre.x << "," << c.centre.y << "," << c.centre.z;
    // Without the sphere the test falls back to the far plane, kept at index 5 of the cull planes.
    data.hasShadowSphere = false;
    data.shadowCullPlanes[5] = Plane(Vector3f(0, 0, -1), 10.0f);  // z <= 10
    // The point at (8, 8, 0) failed the sphere test at 11.3 units, but its depth is 0, well before
    // z = 10. The box below starts at z = 10.5 and lies wholly behind the plane.
    EXPECT_TRUE(IsObjectWithinShadowRange(data, AABB(Vector3f(8, 8, 0), Vector3f(0, 0, 0)))) << "before the far plane";
    EXPECT_FALSE(IsObjectWithinShadowRange(data, AABB(Vector3f(0, 0, 11.5f), Vector3f(1, 1, 1)))) << "beyond it";
}
}  // namespace light_manager_tests
