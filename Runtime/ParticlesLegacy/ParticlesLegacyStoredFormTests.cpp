// The stored forms of the legacy particle components, through the build
// writer's files and both readers: round trips, the first forms (the
// emitter's scale 40 times larger, the renderer's single frame count), and
// the settings a damaged file may bring (negative or NaN rates and sizes,
// damping outside 0 .. 1, tiles of 0). The disabled test writes the fuzz
// target's seeds.
#include <cmath>
#include <limits>
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ParticlesLegacyStoredFormTest : public ObjectStoredFormTest
{
};

namespace
{
    // The first emitter form (version 1; only the fields these tests need).
    struct EllipsoidEmitterV1
    {
        // Declared under the real component's class, so that the written data is read back as that
        // component. The member names are free, but the strings given to Transfer must be the
        // stored names, because fields are matched by them.
        DECLARE_SERIALIZE(EllipsoidParticleEmitter)
        float minSize = 0.1F, maxEnergy = 3.0F, minEmission = 50.0F, emitterVelocityScale = 2.0F;
        Vector3f ellipsoid = Vector3f(2, 3, 4);
    };
    template<class T>
    void EllipsoidEmitterV1::Transfer(T& transfer)
    {
        // The version is what makes the reader treat the scale as the older, 40 times larger one.
        transfer.SetVersion(1);
        transfer.Transfer(minSize, "minSize");
        transfer.Transfer(maxEnergy, "maxEnergy");
        transfer.Transfer(minEmission, "minEmission");
        transfer.Transfer(emitterVelocityScale, "emitterVelocityScale");
        transfer.Transfer(ellipsoid, "m_Ellipsoid");
    }

    struct RendererV1
    {
        // The first renderer form had one frame count where the current one has tiles in x and y,
        // so this single field is enough to show the conversion.
        DECLARE_SERIALIZE(ParticleRenderer)
        int32_t animatedTextureCount = 3;
    };
    template<class T>
    void RendererV1::Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(animatedTextureCount, "m_AnimatedTextureCount");
    }

    struct RendererTilesV2
    {
        // Holds the renderer's own settings type and writes it whole. The test can thus store tile
        // counts that the renderer's setters would have corrected.
        DECLARE_SERIALIZE(ParticleRenderer)
        ParticleRenderer::UVAnimation uv;
    };
    template<class T>
    void RendererTilesV2::Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(uv, "UV Animation");
    }
}

// Changes a few fields of each component from their defaults, stores it, reads it back and
// compares. A field that is missed on the way would come back with its default and fail. The loop
// does this with and without type trees, as the two ways go through different readers.
TEST_F(ParticlesLegacyStoredFormTest, EveryComponentRoundTripsThroughBothReaders)
{
    for (bool trees : {false, true})
    {
        EllipsoidParticleEmitter& e = Make<EllipsoidParticleEmitter>();
        e.SetMinEmission(7.0F);
        e.useWorldSpace = false;
        e.oneShot = true;
        e.m_Ellipsoid = Vector3f(1, 2, 3);
        e.m_MinEmitterRange = 0.25F;
        EllipsoidParticleEmitter& er = RoundTrip(e, trees);
        EXPECT_EQ(7.0F, er.GetMinEmission());
        EXPECT_FALSE(er.useWorldSpace);
        EXPECT_TRUE(er.oneShot);
        EXPECT_EQ(Vector3f(1, 2, 3), er.m_Ellipsoid);
        EXPECT_EQ(0.25F, er.m_MinEmitterRange);
        // Division by 40 belongs to the first form alone. Applied here as well it would turn 0.05
        // into 0.00125.
        EXPECT_EQ(0.05F, er.emitterVelocityScale) << "the current form keeps the scale";

        MeshParticleEmitter& m = Make<MeshParticleEmitter>();
        m.m_Systematic = true;
        m.m_MaxNormalVelocity = 4.0F;
        MeshParticleEmitter& mr = RoundTrip(m, trees);
        EXPECT_TRUE(mr.m_Systematic);
        EXPECT_EQ(4.0F, mr.m_MaxNormalVelocity);

        ParticleAnimator& a = Make<ParticleAnimator>();
        // Four different channel values show a swapped channel, and a key other than the first
        // shows a wrong place in the list.
        a.colorAnimation[3] = ColorRGBA32(1, 2, 3, 4);
        a.SetAutodestruct(true);
        a.force = Vector3f(0, -1, 0);
        ParticleAnimator& ar = RoundTrip(a, trees);
        EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), ar.colorAnimation[3]);
        EXPECT_TRUE(ar.GetAutodestruct());
        EXPECT_EQ(Vector3f(0, -1, 0), ar.force);

        ParticleRenderer& r = Make<ParticleRenderer>();
        r.m_StretchParticles = 3;
        r.SetUVAnimationXTile(4);
        ParticleRenderer& rr = RoundTrip(r, trees);
        EXPECT_EQ(3, rr.m_StretchParticles);
        EXPECT_EQ(4, rr.GetUVAnimationXTile());

        WorldParticleCollider& c = Make<WorldParticleCollider>();
        // Bits 0 and 2 with a gap between them, so a shifted mask or one cut down to a flag would
        // not compare equal.
        c.m_CollidesWith = BitField(0x5u);
        c.m_MinKillVelocity = 2.0F;
        c.m_SendCollisionMessage = true;
        WorldParticleCollider& cr = RoundTrip(c, trees);
        EXPECT_EQ(0x5u, cr.m_CollidesWith.m_Bits);
        EXPECT_EQ(2.0F, cr.m_MinKillVelocity);
        EXPECT_TRUE(cr.m_SendCollisionMessage);
    }
}

TEST_F(ParticlesLegacyStoredFormTest, TheFirstFormsAreReadAsTheyMeant)
{
    EllipsoidEmitterV1 old;
    // The value is written under the emitter's class ID, so the reader creates a current emitter
    // and converts the old fields into it.
    EllipsoidParticleEmitter& e = ReadBack<EllipsoidParticleEmitter>(WriteValue(EllipsoidParticleEmitter::GetClassIDStatic(), old, "EllipsoidParticleEmitter"));
    EXPECT_FLOAT_EQ(0.05F, e.emitterVelocityScale) << "2 / 40";
    // The ellipsoid means the same in both forms and must arrive unchanged beside the converted
    // scale.
    EXPECT_EQ(Vector3f(2, 3, 4), e.m_Ellipsoid);

    RendererV1 oldRenderer;
    ParticleRenderer& r = ReadBack<ParticleRenderer>(WriteValue(ParticleRenderer::GetClassIDStatic(), oldRenderer, "ParticleRenderer"));
    EXPECT_EQ(3, r.GetUVAnimationXTile()) << "the frame count along x";
}

// Writes values that the setters or the editor would not leave behind and checks what the
// components make of them when they are read.
TEST_F(ParticlesLegacyStoredFormTest, DamagedSettingsAreBroughtIntoRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EllipsoidEmitterV1 old;
    old.minSize = -1.0F;
    // Comparisons with NaN are false, so a clamp written as a plain "below 0" test would let it
    // through; the reader has to turn it into 0.
    old.maxEnergy = nan;
    old.minEmission = -5.0F;
    EllipsoidParticleEmitter& e = ReadBack<EllipsoidParticleEmitter>(WriteValue(EllipsoidParticleEmitter::GetClassIDStatic(), old, "EllipsoidParticleEmitter"));
    EXPECT_EQ(0.0F, e.GetMinSize());
    EXPECT_EQ(0.0F, e.GetMaxEnergy());
    EXPECT_EQ(0.0F, e.GetMinEmission());
    // The capacity is worked out from rates and lifetimes, so damaged ones must not push it beyond
    // the particle limit plus one.
    EXPECT_LE(e.CalculateWantedCapacity(), unsigned(kMaxLegacyParticles) + 1);

    for (bool trees : {false, true})
        for (float stored : {1.5F, -1.0F, 0.25F})
        {
            ParticleAnimator& source = Make<ParticleAnimator>();
            // Written straight into the field, so the value outside the range really reaches the
            // stored data.
            source.damping = stored;
            ParticleAnimator& read = RoundTrip(source, trees);
            // 1.5 becomes 1, -1 becomes 0, and 0.25 passes unchanged, which shows that the
            // correction leaves good values alone.
            EXPECT_FLOAT_EQ(stored > 1.0F ? 1.0F : (stored < 0.0F ? 0.0F : stored), read.damping) << stored << " trees " << trees;
        }

    RendererTilesV2 tiles;
    tiles.uv.xTile = 0;
    tiles.uv.yTile = -4;
    tiles.uv.cycles = -1.0F;
    ParticleRenderer& r = ReadBack<ParticleRenderer>(WriteValue(ParticleRenderer::GetClassIDStatic(), tiles, "ParticleRenderer"));
    // Called before the values are read, as this is the step that brings tiles and cycles into
    // range: 0 and -4 tiles become 1, and -1 cycles become 0.
    r.CheckConsistency();
    EXPECT_EQ(1, r.GetUVAnimationXTile());
    EXPECT_EQ(1, r.GetUVAnimationYTile());
    EXPECT_EQ(0.0F, r.GetUVAnimationCycles());
}

// Run with --gtest_also_run_disabled_tests and KORVI_FUZZ_SEED_DIR=fuzz.
TEST_F(ParticlesLegacyStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    // The mode byte: the class in bits 2-4, the safe reader in bit 1, a tree in bit 7.
    auto seeds = [](const char* name, int kind, Object& object) {
        // The same stored bytes go into three seeds, which differ in how the target is told to
        // read them.
        const dynamic_array<uint8_t> bytes = StoredBytesForTests(object);
        // For the renderer, class 3, the mode byte is 3 << 2 = 12; the safe reader's bit makes it
        // 14 and the tree's bit 140. The tree is empty for the first two, since just the third one
        // brings its own.
        WriteFuzzSeedForTests("ParticlesLegacyFuzzer", std::string(name), uint8_t(kind << 2), dynamic_array<uint8_t>(kMemTempAlloc), bytes);
        WriteFuzzSeedForTests("ParticlesLegacyFuzzer", std::string(name) + "-safe", uint8_t(kind << 2 | 2), dynamic_array<uint8_t>(kMemTempAlloc), bytes);
        WriteFuzzSeedForTests("ParticlesLegacyFuzzer", std::string(name) + "-own-tree", uint8_t(kind << 2 | 0x80), TreeBlobForTests(object), bytes);
    };
    EllipsoidParticleEmitter& e = Make<EllipsoidParticleEmitter>();
    // The settings differ from a plain emitter's, so that the seed leads into more of the emission
    // code.
    e.SetMaxEmission(400.0F);
    e.SetMaxEnergy(2.0F);
    e.rndVelocity = Vector3f(1, 1, 1);
    e.tangentVelocity = Vector3f(0, 0, 1);
    seeds("ellipsoid", 0, e);
    MeshParticleEmitter& m = Make<MeshParticleEmitter>();
    m.m_InterpolateTriangles = true;
    seeds("mesh", 1, m);
    ParticleAnimator& a = Make<ParticleAnimator>();
    a.sizeGrow = 1.0F;
    a.force = Vector3f(0, -9.8F, 0);
    seeds("animator", 2, a);
    ParticleRenderer& r = Make<ParticleRenderer>();
    r.m_StretchParticles = 3;
    r.SetUVAnimationXTile(2);
    r.SetUVAnimationYTile(2);
    seeds("renderer", 3, r);
    WorldParticleCollider& c = Make<WorldParticleCollider>();
    c.m_SendCollisionMessage = true;
    seeds("collider", 4, c);
    EllipsoidEmitterV1 old;
    // The old forms need their own tree, as the current class does not describe their fields. The
    // class here is 0, so the tree's bit stands alone.
    WriteFuzzSeedWithTreeForTests("ParticlesLegacyFuzzer", "ellipsoid-v1", uint8_t(0x80), old, "EllipsoidParticleEmitter");
    RendererV1 oldRenderer;
    WriteFuzzSeedWithTreeForTests("ParticlesLegacyFuzzer", "renderer-v1", uint8_t(3 << 2 | 0x80), oldRenderer, "ParticleRenderer");
}
