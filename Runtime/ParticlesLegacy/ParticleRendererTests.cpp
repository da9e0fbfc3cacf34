// The legacy renderer: texture-sheet frames and their limits, the quads of
// every render mode against corners worked out by hand (a camera at the
// origin looking down -z, so camera and world space agree), the size limit,
// unknown modes, the particle limit's chunk, visibility and bounds. Quads
// are written into a recording dynamic vertex buffer.
#include <cmath>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/ParticlesLegacy/ParticlesLegacyTestSupport.h"
#include "Testing/LogCapture.h"

using ParticlesLegacyRendererTest = ParticlesLegacyTest;

namespace
{
    // The result points into the caller's vector and copies no particle, so the vector must
    // outlive the draw and must not grow before it. Fields not set here keep their defaults, which
    // the tests overwrite when they are about frames or the size limit.
    LegacyParticleRenderData Data(const std::vector<Particle>& particles, int mode)
    {
        LegacyParticleRenderData d;
        d.renderMode = mode;
        // Far above the sizes used here, so the limit stays out of the way of the corner checks;
        // the test of the limit sets this back to 0.
        d.constantMaxSize = 100.0F;
        // Gives the stretched cases their tail: a particle of size 1 gets a quad 2 units long,
        // from x = 0 to x = -2 in mode 3 and from x = 0 to x = 2 in mode 1.
        d.lengthScale = 2.0F;
        d.particleCount = int32_t(particles.size());
        d.particles = particles.data();
        return d;
    }
    Particle At(const Vector3f& p, float size = 2.0F, const Vector3f& v = Vector3f::zero)
    {
        return ParticlesLegacyTest::P(p, v, 1.0F, size);
    }
    // The array reference takes exactly four corners, so a list of another length does not
    // compile. Corners are compared index by index: the right square with its corners in another
    // order fails, which is how the rotated case is told from the plain one.
    void ExpectCorners(const LegacyParticleVertex* q, const Vector3f (&c)[4], const char* what)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(CompareApproximately(c[i], q[i].position, 1e-5F))
                << what << " corner " << i << ": " << q[i].position.x << " " << q[i].position.y << " " << q[i].position.z;
    }
}

// One particle is drawn per case and its four vertices are compared with fixed corners. The
// default size of 2 reaches 1 to either side of the centre, so a billboard at (1, 2, 3) spans x 0
// to 2 and y 1 to 3 at z = 3. The horizontal quad keeps y = 2 and spans z 2 to 4 instead. A
// stretched particle at rest has no direction, and its four corners fall together on its position.
TEST_F(ParticlesLegacyRendererTest, EveryModeMakesItsQuadCorners)
{
    struct Case
    {
        const char* what;
        int mode;
        Particle particle;
        Vector3f corners[4];
    };
    Particle rotated = At(Vector3f(1, 2, 3));
    // A quarter turn moves the corner list on by one place: corner 0 goes from (0, 3) to (2, 3),
    // where corner 1 of the unrotated quad stands, so the turn is clockwise as the camera sees it.
    rotated.rotation = 3.14159265F * 0.5F;
    const Case cases[] = {
        {"billboard", 0, At(Vector3f(1, 2, 3)), {Vector3f(0, 3, 3), Vector3f(2, 3, 3), Vector3f(2, 1, 3), Vector3f(0, 1, 3)}},
        {"rotated billboard", 0, rotated, {Vector3f(2, 3, 3), Vector3f(2, 1, 3), Vector3f(0, 1, 3), Vector3f(0, 3, 3)}},
        {"sorted billboard", 2, At(Vector3f(1, 2, 3)), {Vector3f(0, 3, 3), Vector3f(2, 3, 3), Vector3f(2, 1, 3), Vector3f(0, 1, 3)}},
        {"horizontal", 4, At(Vector3f(1, 2, 3)), {Vector3f(0, 2, 4), Vector3f(2, 2, 4), Vector3f(2, 2, 2), Vector3f(0, 2, 2)}},
        {"vertical", 5, At(Vector3f(1, 2, 3)), {Vector3f(2, 3, 3), Vector3f(0, 3, 3), Vector3f(0, 1, 3), Vector3f(2, 1, 3)}},
        {"stretched", 3, At(Vector3f(0, 0, -5), 1.0F, Vector3f(1, 0, 0)),
         {Vector3f(0, -0.5F, -5), Vector3f(-2, -0.5F, -5), Vector3f(-2, 0.5F, -5), Vector3f(0, 0.5F, -5)}},
        {"stretched at rest", 3, At(Vector3f(0, 0, -5), 1.0F),
         {Vector3f(0, 0, -5), Vector3f(0, 0, -5), Vector3f(0, 0, -5), Vector3f(0, 0, -5)}},
        {"stretched forward", 1, At(Vector3f(0, 0, -5), 1.0F, Vector3f(1, 0, 0)),
         {Vector3f(0, 0.5F, -5), Vector3f(2, 0.5F, -5), Vector3f(2, -0.5F, -5), Vector3f(0, -0.5F, -5)}},
    };
    for (const Case& c : cases)
    {
        const std::vector<Particle> particles{c.particle};
        LegacyParticleVertex q[4];
        // An assertion, because the checks below read four vertices whatever the count was.
        ASSERT_EQ(4u, GenerateLegacyParticleQuads(Data(particles, c.mode), q)) << c.what;
        ExpectCorners(q, c.corners, c.what);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(Vector3f(0, 0, 1), q[i].normal) << c.what << ": the camera's forward";
            EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), q[i].color) << c.what;
        }
        // Without frames the whole texture.
        EXPECT_EQ(0.0F, q[0].u);
        // Texture coordinates follow the corner's index and not its place: corners 0 to 3 get (0,
        // 1), (1, 1), (1, 0) and (0, 0) in each mode. In the vertical case corner 0 is at x = 2,
        // so there the texture's left edge lies at the larger x.
        EXPECT_EQ(1.0F, q[0].v);
        EXPECT_EQ(1.0F, q[1].u);
        EXPECT_EQ(1.0F, q[1].v);
        EXPECT_EQ(1.0F, q[2].u);
        EXPECT_EQ(0.0F, q[2].v);
        EXPECT_EQ(0.0F, q[3].u);
        EXPECT_EQ(0.0F, q[3].v);
    }
}

// Particles go in with their depths shuffled, and the quads must come out by ascending z, which
// for a camera looking down -z is back to front.
TEST_F(ParticlesLegacyRendererTest, SortedBillboardsAreDrawnInOrderOfTheViewAxis)
{
    for (size_t count : {3u, 400u})   // the keys on the stack, then on the heap
    {
        std::vector<Particle> particles;
        // 7919 shares no factor with 3 or 400, so the depths are a permutation of 0 to count - 1
        // without duplicates. For 3 particles they are 0, 2, 1; for 400 they begin 0, 319, 238.
        // The order has no ties, so one result is right.
        for (size_t i = 0; i < count; ++i)
            particles.push_back(At(Vector3f(0, 0, float((i * 7919) % count)), 0.5F));
        std::vector<LegacyParticleVertex> q(4 * count);
        ASSERT_EQ(4 * count, GenerateLegacyParticleQuads(Data(particles, 2), q.data()));
        // Vertex 4 * i is the first corner of quad i. A billboard is flat in z here, so that
        // corner has the z of its particle, and quad i must belong to the particle at depth i.
        for (size_t i = 0; i < count; ++i)
            EXPECT_FLOAT_EQ(float(i), q[4 * i].position.z) << count;
    }
}

// Two particles of size 2 at different depths show that the limit shrinks the near one and leaves
// the far one alone.
TEST_F(ParticlesLegacyRendererTest, NearParticlesAreLimitedToTheirShareOfTheView)
{
    const std::vector<Particle> particles{At(Vector3f(0, 0, -5), 2.0F), At(Vector3f(0, 0, -100), 2.0F)};
    LegacyParticleRenderData d = Data(particles, 0);
    // Without the constant part the limit comes from depth alone: -0.1 * -5 = 0.5 cuts the near
    // particle down from 2, while -0.1 * -100 = 10 is above the far particle's size.
    d.constantMaxSize = 0.0F;
    d.depthSizeFactor = -0.1F;   // 0.1 of the view's width per unit of depth
    LegacyParticleVertex q[8];
    ASSERT_EQ(8u, GenerateLegacyParticleQuads(d, q));
    // Corner 1 minus corner 0 is the quad's width; the second particle's quad starts at vertex 4.
    EXPECT_FLOAT_EQ(0.5F, q[1].position.x - q[0].position.x) << "limited to 0.5 at depth 5";
    EXPECT_FLOAT_EQ(2.0F, q[5].position.x - q[4].position.x) << "far away it keeps its size";
}

TEST_F(ParticlesLegacyRendererTest, UnknownModesWriteNothingAndReleaseAnEmptyChunk)
{
    const std::vector<Particle> particles{At(Vector3f(1, 2, 3)), At(Vector3f(3, 2, 1))};
    RecordingDynamicVBO vbo;
    ChannelAssigns channels;
    // The known modes run from 0 to 5, so -1 and 6 are the nearest values outside on both sides.
    for (int mode : {-1, 6, 1000})
        DrawLegacyParticles(vbo, Data(particles, mode), channels, nullptr);
    // The chunk is taken before the mode turns out to be unknown, so each of the three calls
    // leaves one, released with 0 vertices and without a draw.
    ASSERT_EQ(3u, vbo.chunks.size());
    for (const RecordingDynamicVBO::Chunk& chunk : vbo.chunks)
    {
        EXPECT_EQ(0u, chunk.releasedVertices);
        EXPECT_EQ(0, chunk.draws);
    }
    // The same buffer then takes an ordinary draw, so the empty releases have not blocked it. Two
    // particles make 8 vertices in one draw call.
    DrawLegacyParticles(vbo, Data(particles, 0), channels, nullptr);
    const RecordingDynamicVBO::Chunk& drawn = vbo.chunks.back();
    // Position 12, normal 12, colour 4 and texture coordinates 8 bytes make 36.
    EXPECT_EQ(36u, drawn.stride);
    EXPECT_EQ(int(kPrimitiveQuads), drawn.primitive);
    EXPECT_EQ(8u, drawn.releasedVertices);
    EXPECT_EQ(1, drawn.draws);
    // The buffer now hands out no chunk. The count stays at the 3 empty ones plus the 1 drawn.
    vbo.refuse = true;
    DrawLegacyParticles(vbo, Data(particles, 0), channels, nullptr);
    EXPECT_EQ(4u, vbo.chunks.size()) << "no chunk: nothing drawn";
}

// The limit has to match one chunk exactly: 65000 vertices at 4 per quad are 16250 particles, and
// 65000 * 36 bytes are 2340000. The vertex count also stays below the 65536 that 16-bit indices
// can reach.
TEST_F(ParticlesLegacyRendererTest, TheParticleLimitFillsOneQuadChunk)
{
    std::vector<Particle> particles(kMaxLegacyParticles, At(Vector3f(0, 0, -1), 0.1F));
    RecordingDynamicVBO vbo;
    ChannelAssigns channels;
    DrawLegacyParticles(vbo, Data(particles, 0), channels, nullptr);
    ASSERT_EQ(1u, vbo.chunks.size());
    EXPECT_EQ(65000u, vbo.chunks[0].maxVertices);
    EXPECT_EQ(65000u, vbo.chunks[0].releasedVertices);
    EXPECT_EQ(2340000u, vbo.chunks[0].bytes.size());
}

TEST_F(ParticlesLegacyRendererTest, TextureSheetFramesRunLeftToRightThenTopToBottom)
{
    ParticleRenderer& r = *Make("Sheet", "ParticleRenderer").QueryComponent<ParticleRenderer>();
    EXPECT_EQ(0, r.GetUVFrameCount()) << "1 x 1 tiles are the whole texture";
    r.SetUVAnimationXTile(2);
    r.SetUVAnimationYTile(2);
    ASSERT_EQ(4, r.GetUVFrameCount());
    // The rectangles' y grows upwards, so the top row, which comes first, has y = 0.5 and the
    // bottom row y = 0.
    const Rectf expected[] = {Rectf(0, 0.5F, 0.5F, 0.5F), Rectf(0.5F, 0.5F, 0.5F, 0.5F), Rectf(0, 0, 0.5F, 0.5F), Rectf(0.5F, 0, 0.5F, 0.5F)};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(r.GetUVFrames()[i] == expected[i]) << i;

    // Frame 0 in the first quarter of life, frame 3 in the last; cycles 0: always 0.
    struct Case { float cycles, lifeLeft; int frame; };
    // With 4 frames and one cycle, 0.6 of life left means 0.4 has passed, and 0.4 * 4 = 1.6 gives
    // frame 1. With two cycles 0.4 * 8 = 3.2 gives frame 3.
    const Case cases[] = {{1.0F, 0.9F, 0}, {1.0F, 0.6F, 1}, {1.0F, 0.1F, 3}, {2.0F, 0.6F, 3}, {0.0F, 0.1F, 0}};
    for (const Case& c : cases)
    {
        Particle p = At(Vector3f::zero);
        // A start energy of 1 makes the remaining energy the share of life left.
        p.startEnergy = 1.0F;
        p.energy = c.lifeLeft;
        const std::vector<Particle> particles{p};
        LegacyParticleRenderData d = Data(particles, 0);
        d.uvFrameCount = r.GetUVFrameCount();
        d.uvFrames = r.GetUVFrames();
        d.totalFrames = int32_t(float(d.uvFrameCount) * c.cycles);
        LegacyParticleVertex q[4];
        GenerateLegacyParticleQuads(d, q);
        // Corner 3 has the low end of both u and v, so it shows the frame's x and y directly.
        EXPECT_EQ(expected[c.frame].x, q[3].u) << c.cycles << " " << c.lifeLeft;
        EXPECT_EQ(expected[c.frame].y, q[3].v) << c.cycles << " " << c.lifeLeft;
    }

    r.SetUVAnimationXTile(0);
    EXPECT_EQ(1, r.GetUVAnimationXTile()) << "tiles below 1 become 1";
    // The setter rebuilds the frames as well: 1 x 2 tiles leave 2.
    EXPECT_EQ(2, r.GetUVFrameCount());
    r.SetUVAnimationCycles(-3.0F);
    EXPECT_EQ(0.0F, r.GetUVAnimationCycles());
}

TEST_F(ParticlesLegacyRendererTest, SheetsTooLargeForFramesShowTheWholeTextureWithAWarning)
{
    ParticleRenderer& r = *Make("Huge", "ParticleRenderer").QueryComponent<ParticleRenderer>();
    r.SetUVAnimationXTile(4);
    LogCapture log;
    // 4 * 2147483647 = 8589934588. Cut to 32 bits that is -4, which would slip under an upper
    // limit, so the product must be checked at full width.
    r.SetUVAnimationYTile(2147483647);   // the product needs 64 bits
    EXPECT_EQ(0, r.GetUVFrameCount());
    EXPECT_EQ(1u, log.Count("more than 65536 frames"));
    const Rectf rects[3] = {Rectf(0, 0, 1, 1), Rectf(1, 1, 1, 1), Rectf(2, 2, 1, 1)};
    // Frames set directly replace those of the sheet, whatever the tile counts are. The last
    // rectangle is compared because it shows that the copy reached the end.
    r.SetUVFrames(rects, 3);
    ASSERT_EQ(3, r.GetUVFrameCount());
    EXPECT_TRUE(r.GetUVFrames()[2] == rects[2]);
    // A count of 0 drops the frames even though a pointer is given, and the renderer is back to
    // the whole texture.
    r.SetUVFrames(rects, 0);
    EXPECT_EQ(0, r.GetUVFrameCount());
    EXPECT_EQ(nullptr, r.GetUVFrames());
}

TEST_F(ParticlesLegacyRendererTest, WithoutParticlesTheRendererIsInvisibleAndAddsNoNode)
{
    // A rate of 0 keeps the emitter empty until the explicit Emit below.
    EllipsoidParticleEmitter& e = MakeEmitter("Empty", 0.0F);
    AddComponents(e.GetGameObject(), "ParticleRenderer", nullptr);
    ParticleRenderer& r = *e.GetGameObject().QueryComponent<ParticleRenderer>();
    r.UpdateRenderer();
    EXPECT_FALSE(r.GetVisible());
    RenderNodeQueue queue;
    DeprecatedSourceData source = {&r, 0.0F, 0, nullptr};
    // -1 is the answer when no node was added to the queue.
    EXPECT_EQ(-1, r.AddAsRenderNode(queue, source));
    e.Emit(1u, 1.0F);
    // Visibility is read after another update, which takes in the new particle.
    r.UpdateRenderer();
    EXPECT_TRUE(r.GetVisible());
}

TEST_F(ParticlesLegacyRendererTest, BoundsArePaddedAndGrowAlongStretchedTails)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Bounds", 0.0F);
    AddComponents(e.GetGameObject(), "ParticleRenderer", nullptr);
    ParticleRenderer& r = *e.GetGameObject().QueryComponent<ParticleRenderer>();
    const SimpleParticle moving = {Vector3f(1, 0, 0), Vector3f(2, 0, 0), 1.0F, 0.0F, 0.0F, 1.0F, 1.0F, ColorRGBAf(1, 1, 1, 1)};
    e.WriteParticles(&moving, 1);
    e.SetMaxSize(1.0F);
    Frame(0.0002F);   // the emitter refreshes its sizes; rate 0 emits nothing
    r.m_StretchParticles = kParticleRenderModeStretched;
    r.m_LengthScale = 1.0F;
    r.UpdateRenderer();
    AABB bounds;
    r.GetWorldAABB(bounds);
    // The square root of one half: half the diagonal of a quad of size 1, so the padding covers
    // the quad however it is turned. The expected x range is -0.7071 to 1.7071.
    const float pad = 0.70710677F;
    // The tail is 1 x size behind the head: x from 0 to 1, padded.
    EXPECT_NEAR(0.0F - pad, bounds.GetMin().x, 1e-4F);
    EXPECT_NEAR(1.0F + pad, bounds.GetMax().x, 1e-4F);
    EXPECT_NEAR(-pad, bounds.GetMin().y, 1e-4F);
}
