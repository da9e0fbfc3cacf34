// The vertex writers: every specialised billboard writer against a scalar
// reference written here (one particle at a time, every choice a branch),
// byte for byte; the texture-sheet UVs; the stretched length; horizontal and
// vertical planes; the mesh writer's transform, colours and indices; the
// colour product.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include <vector>
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemVertexWriters.h"
#include "Testing/LogCapture.h"

namespace
{
    // A camera two units left of the origin looking down world +z (camera -z).
    ParticleSystemTempData ViewOf(int renderMode, float normalDirection = 0.5F)
    {
        // Only the camera matrix, camera velocity, scale and renderer settings are filled in
        // before PrepareForRenderThreaded runs with no particles. The axes, normals and inverse
        // matrices the tests read come out of that call, so a caller that needs another mode must
        // pass it here and not patch the result.
        ParticleSystemTempData t;
        t.cameraMatrix.SetIdentity();
        t.cameraMatrix.Get(2, 2) = -1.0F;
        t.cameraMatrix.Get(0, 3) = 2.0F;
        t.cameraVelocity = Vector3f(0.5F, 0.0F, 0.0F);
        // Three different scales, so that a writer taking the wrong one for an axis gives
        // different bytes.
        t.particleScale = Vector3f(1.0F, 1.5F, 0.75F);
        ParticleSystemParticles none;
        ParticleSystemParticlesTempData empty;
        ParticleSystemRendererData data;
        data.renderMode = uint16_t(renderMode);
        data.normalDirection = normalDirection;
        ParticleSystemGeometryJob::PrepareForRenderThreaded(ParticleSystemNonIncrementalModules(), empty, none, t, data);
        const float perUnitDepth = 2.0F * std::tan(30.0F * 3.14159265F / 180.0F);
        // The depth plane is set after the prepare call, so these values stand. Depth comes out as
        // -z, which is why both factors are negative. With the other depth terms at zero, a
        // particle at z = 4 has depth -4 and size limits of 4 * 1.1547 * 0.01 = 0.046 and 4 *
        // 1.1547 * 0.9 = 4.16.
        t.depthPlane[2] = -1.0F;
        t.perspMin = -perUnitDepth * 0.01F;
        t.perspMax = -perUnitDepth * 0.9F;
        return t;
    }

    void FillParticles(ParticleSystemParticles& ps, bool sizes3D, bool rotations3D, bool sameRotation)
    {
        // Both 3D modes are switched on before the resize and before any element is written,
        // because the extra size and rotation arrays are filled only in those modes.
        if (sizes3D)
            ps.SetUses3DSize();
        if (rotations3D)
            ps.SetUses3DRotation();
        ps.array_resize(5);
        for (size_t i = 0; i < 5; ++i)
        {
            const float f = float(i);
            ps.position.assign(i, Vector3f(0.3F * f - 0.5F, 0.2F * f, 4.0F + f));
            // The x speed falls from 1 to -0.6 over the five particles, so stretched quads are
            // tested running both ways.
            ps.velocity.assign(i, Vector3f(1.0F - 0.4F * f, 0.5F * f, 0.25F));
            ps.animatedVelocity.assign(i, Vector3f(0.0F, 0.1F * f, 0.0F));
            ps.size[0][i] = 0.5F + 0.1F * f;
            if (sizes3D)
            {
                // Against size[0] the larger side changes over: particle 0 is 0.5 by 0.3, particle
                // 2 is 0.7 by 0.7 and particle 4 is 0.9 by 1.1. The limit on the larger side is
                // therefore tried with either axis leading.
                ps.size[1][i] = 0.3F + 0.2F * f;
                ps.size[2][i] = 0.4F;
            }
            // With sameRotation all particles must hold equal angles, since the uniform path turns
            // the whole draw by particle 0's rotation. Otherwise the angles run from -0.4 to 0.8
            // and cover both signs.
            const float r = sameRotation ? 0.6F : 0.3F * f - 0.4F;
            ps.rotation[2][i] = r;
            if (rotations3D)
            {
                ps.rotation[0][i] = sameRotation ? 0.2F : 0.1F * f;
                ps.rotation[1][i] = sameRotation ? -0.3F : 0.7F - 0.2F * f;
            }
            // Red differs per particle (0, 10, 20, 30, 40), so a colour taken from the wrong
            // particle shows.
            ps.color[i] = ColorRGBA32(uint8_t(10 * i), 200, 30, 255);
        }
    }

    struct Basis3
    {
        // The images of the three unit axes, that is, the columns of a 3x3 matrix.
        Vector3f x, y, z;
    };
    Vector3f Apply(const Basis3& b, const Vector3f& c) { return b.x * c.x + b.y * c.y + b.z * c.z; }
    Basis3 Times(const Basis3& b, const Matrix3x3f& m)
    {
        // Sends each column of m through b, which gives the product b * m: a vector is turned by m
        // first and then carried by b.
        return Basis3{ Apply(b, Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0))), Apply(b, Vector3f(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1))),
                       Apply(b, Vector3f(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2))) };
    }
    Matrix3x3f Euler(float x, float y, float z)
    {
        Matrix3x3f m;
        EulerToMatrix(Vector3f(x, y, z), m);
        return m;
    }

    // The reference writer: one particle, the path, mode and rotation chosen at run time.
    void ReferenceQuad(const ParticleSystemRendererData& d, const ParticleSystemTempData& t, const ParticleSystemParticles& ps, size_t i,
                       bool pivotPath, bool rotation3D, bool uniform, ParticleVertex v[4])
    {
        // The expressions below are compared by bytes with the writers' output, so their grouping
        // matters as much as their value: a sum or product regrouped here can round differently in
        // the last bit and fail the test.
        const Matrix4x4f& o = t.cameraToWorld;
        // The y axis takes particleScale.z and the z axis takes particleScale.y. With the scales
        // from ViewOf the camera's x, y and z axes are multiplied by 1, 0.75 and 1.5.
        const Basis3 base{ o.MultiplyVector3(Vector3f(t.particleScale.x, 0, 0)), o.MultiplyVector3(Vector3f(0, t.particleScale.z, 0)),
                           o.MultiplyVector3(Vector3f(0, 0, t.particleScale.y)) };
        const Vector3f local = ps.position.xyz(i);
        const Vector3f p = t.simulationToWorld.MultiplyPoint3(local);
        const float sx = ps.size[0][i];
        // Without 3D sizes the height is the width, so w and h below are equal. The branches
        // without a pivot rely on that.
        const float sy = ps.uses3DSize ? ps.size[1][i] : sx;
        const float m = std::max(sx, sy);
        const float depth = t.depthPlane[0] * local.x + t.depthPlane[1] * local.y + t.depthPlane[2] * local.z + t.depthPlane[3];
        const float lo = t.orthoMin + depth * t.perspMin, hi = t.orthoMax + depth * t.perspMax;
        // A negative lower limit, as for a particle behind the camera, collapses the quad to
        // nothing. Otherwise the larger side is raised to the limit if it is smaller, and halved.
        float half = lo < 0.0F ? 0.0F : std::max(m, lo) * 0.5F;
        // A negative upper limit is not applied, since it would turn the half-size negative.
        if (hi >= 0.0F)
            half = std::min(half, hi * 0.5F);
        // One factor serves both sides, so limiting the size keeps the shape. For 0.5 by 0.3 with
        // no limit reached, half is 0.25, k is 0.5, and w and h are 0.25 and 0.15; an upper limit
        // of 0.2 makes them 0.1 and 0.06. A zero size gets k = 0 and avoids dividing by zero.
        const float k = m > 0.0F ? half / m : 0.0F;
        const float w = sx * k, h = sy * k;
        const float theta = ps.rotation[2][i];
        Vector3f corner[4];
        Vector3f nA, nB;
        // The pivot offset uses the particle's own size, not the limited w and h, and its z part
        // is measured in widths.
        const float px = d.pivot.x * sx, py = d.pivot.y * sy, pz = d.pivot.z * sx;
        if (d.renderMode == kParticleRenderBillboard)
        {
            Basis3 b = base;
            // The turn about z is applied to each corner only when no matrix carries it. In the
            // other cases b already holds the rotation, and turning the corners too would apply it
            // twice.
            const bool perParticleTurn = !rotation3D && !uniform;
            if (uniform)
                b = Times(b, rotation3D ? Euler(-ps.rotation[0][0], -ps.rotation[1][0], -ps.rotation[2][0]) : Euler(0, 0, -ps.rotation[2][0]));
            else if (rotation3D)
                b = Times(b, Euler(-ps.rotation[0][i], -ps.rotation[1][i], -ps.rotation[2][i]));
            const float cs = std::cos(theta), sn = std::sin(theta);
            if (pivotPath)
            {
                // Corners run top left, top right, bottom right, bottom left. The pivot is added
                // before the turn, so the quad swings around the particle's position and not
                // around its own centre.
                const float cx[4] = { px - w, px + w, px + w, px - w }, cy[4] = { py + h, py + h, py - h, py - h };
                for (int j = 0; j < 4; ++j)
                    corner[j] = Apply(b, perParticleTurn ? Vector3f(cs * cx[j] + sn * cy[j], -sn * cx[j] + cs * cy[j], pz)
                                                         : Vector3f(cx[j], cy[j], pz));
            }
            else
            {
                // These are the corners (-w, w) and (w, w) after the turn: cs * -w + sn * w is w *
                // (sn - cs), and so on. Only w appears because h equals it on this path. Without a
                // pivot the quad is symmetric, so the other two corners are these negated.
                corner[0] = Apply(b, perParticleTurn ? Vector3f(w * (sn - cs), w * (sn + cs), 0) : Vector3f(-w, w, 0));
                corner[1] = Apply(b, perParticleTurn ? Vector3f(w * (sn + cs), w * (cs - sn), 0) : Vector3f(w, w, 0));
                corner[2] = -corner[0];
                corner[3] = -corner[1];
            }
            // Normals are taken while the corners are still offsets from the particle. After the
            // loop below adds p, they would point away from the world origin instead.
            nA = NormalizeFast(corner[0]) * t.normalCornerScale;
            nB = NormalizeFast(corner[1]) * t.normalCornerScale;
            for (int j = 0; j < 4; ++j)
                corner[j] = p + corner[j];
        }
        else if (d.renderMode == kParticleRenderStretch3D)
        {
            // Velocity as seen by the camera: both velocity parts are summed in simulation space
            // and turned into camera space, then the scaled share of the camera's own movement is
            // taken off.
            const Vector3f vel = t.simulationToCamera.MultiplyVector3(ps.velocity.xyz(i) + ps.animatedVelocity.xyz(i)) - t.cameraVelocity * d.cameraVelocityScale;
            Vector3f q = t.cameraMatrix.MultiplyPoint3(p);
            const float vv = Dot(vel, vel);
            // Makes the stretch |vel| * velocityScale + lengthScale * sy long: the second term is
            // divided by the speed, so it adds the same length at any speed. A particle that
            // hardly moves has no direction to stretch along, and the epsilon test drops that term
            // instead of dividing by zero.
            const Vector3f stretch = vel * (d.velocityScale + (vv > Vector3f::epsilon ? FastInvSqrt(vv) : 0.0F) * d.lengthScale * sy);
            if (pivotPath)
                q += NormalizeFast(stretch) * (d.pivot.y * sy);
            const Vector3f tail = q - stretch;
            // In camera space the eye is the origin, so the cross product is perpendicular to the
            // lines of sight to both head and tail. Its x and y give the direction across the
            // streak in the camera's plane. When they are zero, as for a streak pointing straight
            // at the eye, unit is zero and the quad has no width.
            const Vector3f across = Cross(tail, q);
            const float ll = across.x * across.x + across.y * across.y;
            const float inv = ll > 0.0F ? FastInvSqrt(ll) : 0.0F;
            const Vector3f unit(across.x * inv, across.y * inv, 0);
            const Vector3f side = Apply(base, unit * w);
            // Without a pivot the head is p itself, not q taken back from camera space, because
            // that round trip could change the last bits. With a pivot q has moved, so the head
            // has to be converted back.
            Vector3f head = p, tailWorld = t.cameraToWorld.MultiplyPoint3(tail);
            if (pivotPath)
            {
                const Vector3f shift = Apply(base, unit * (d.pivot.x * sx));
                head = t.cameraToWorld.MultiplyPoint3(q) + shift;
                tailWorld += shift;
            }
            // Corners 0 and 3 are at the head, 1 and 2 at the tail. With the UVs below, u runs
            // from head to tail and v across the streak.
            corner[0] = head + side;
            corner[1] = tailWorld + side;
            corner[2] = tailWorld - side;
            corner[3] = head - side;
            // Both normals are the same side vector, so corners 0 and 1 lean to one side and 2 and
            // 3 to the other.
            nA = nB = NormalizeFast(side) * t.normalCornerScale;
        }
        else
        {
            // An eighth of a turn is added so that an unrotated particle has its corners on the
            // diagonals between the right and up axes.
            const float phi = theta + 0.78539816339F;
            const float cs = std::cos(phi), sn = std::sin(phi);
            const Vector3f& r = t.rightAxis;
            const Vector3f& u = t.upAxis;
            if (pivotPath)
            {
                const float cx[4] = { px - w, px + w, px + w, px - w }, cy[4] = { py + h, py + h, py - h, py - h };
                for (int j = 0; j < 4; ++j)
                {
                    Vector3f q = r * (cs * cx[j]) - u * (sn * cy[j]);
                    q.z += pz;
                    corner[j] = Apply(base, q);
                }
            }
            else
            {
                // At theta 0 both cs and sn are 0.7071, so corner 0 lies at 0.7071 * w along each
                // axis, which is a distance w from the centre for perpendicular unit axes. Here w
                // is the half-diagonal, while on a camera-facing billboard it is half a side.
                // Corner 1 is corner 0 a quarter turn further on.
                corner[0] = Apply(base, r * (cs * h) + u * (sn * w));
                corner[1] = Apply(base, u * (cs * h) - r * (sn * w));
                corner[2] = -corner[0];
                corner[3] = -corner[1];
            }
            nA = NormalizeFast(corner[0]) * t.normalCornerScale;
            nB = NormalizeFast(corner[1]) * t.normalCornerScale;
            for (int j = 0; j < 4; ++j)
                corner[j] = p + corner[j];
        }
        // Opposite corners get opposite outward parts around the shared bend. This also holds with
        // a pivot, where corners 2 and 3 are not the negatives of 0 and 1.
        const Vector3f normals[4] = { t.normalBend + nA, t.normalBend + nB, t.normalBend - nA, t.normalBend - nB };
        const float us[4] = { 0, 1, 1, 0 }, vs[4] = { 1, 1, 0, 0 };
        for (int j = 0; j < 4; ++j)
        {
            v[j].position = corner[j];
            v[j].normal = normals[j];
            v[j].color = ps.color[i];
            // With no sheet frames the payload repeats the UV, its blend is 0 and its last
            // component is the particle's z rotation in radians. Each field is set because the
            // comparison covers the whole vertex.
            v[j].uv[0] = v[j].payload[0] = us[j];
            v[j].uv[1] = v[j].payload[1] = vs[j];
            v[j].payload[2] = 0.0F;
            v[j].payload[3] = theta;
        }
    }
}

TEST(ParticleVertex, EveryBillboardWriterMatchesTheScalarReferenceByteForByte)
{
    struct Variant { const char* what; int mode; bool pivot, sizes3D, rotations3D, sameRotation; };
    // The first eight rows combine both billboard paths with per-particle or uniform rotation,
    // about z or in 3D. The other modes follow with two rows each, one on either path. A row with
    // 3D sizes takes the pivot path even though its pivot is zero.
    const Variant variants[] = {
        { "billboard, per-particle turn", kParticleRenderBillboard, false, false, false, false },
        { "billboard, 3D rotation", kParticleRenderBillboard, false, false, true, false },
        { "billboard, uniform turn", kParticleRenderBillboard, false, false, false, true },
        { "billboard, uniform 3D rotation", kParticleRenderBillboard, false, false, true, true },
        { "pivot billboard, per-particle turn", kParticleRenderBillboard, true, false, false, false },
        { "3D-size billboard, 3D rotation", kParticleRenderBillboard, false, true, true, false },
        { "pivot billboard, uniform turn", kParticleRenderBillboard, true, false, false, true },
        { "3D-size billboard, uniform 3D rotation", kParticleRenderBillboard, false, true, true, true },
        { "stretched", kParticleRenderStretch3D, false, false, false, false },
        { "stretched with a pivot", kParticleRenderStretch3D, true, false, false, false },
        { "horizontal", kParticleRenderHorizontalBillboard, false, false, false, false },
        { "horizontal with 3D sizes", kParticleRenderHorizontalBillboard, false, true, false, false },
        { "vertical", kParticleRenderVerticalBillboard, false, false, false, false },
        { "vertical with a pivot", kParticleRenderVerticalBillboard, true, false, false, false },
    };
    for (const Variant& variant : variants)
    {
        SCOPED_TRACE(variant.what);
        ParticleSystemParticles ps;
        FillParticles(ps, variant.sizes3D, variant.rotations3D, variant.sameRotation);
        ParticleSystemRendererData data;
        data.renderMode = uint16_t(variant.mode);
        data.velocityScale = 0.3F;
        data.lengthScale = 1.5F;
        data.cameraVelocityScale = 0.5F;
        if (variant.pivot)
            data.pivot = Vector3f(0.3F, -0.2F, 0.1F);
        ParticleSystemTempData t = ViewOf(variant.mode);
        // Set after ViewOf, which prepares its data without these particles. It has to agree with
        // how FillParticles filled the rotations.
        t.uniformRotation = variant.sameRotation;
        const ParticleBillboardWriterChoice choice = ChooseBillboardWriter(data, t, ps);
        // Differing widths and heights need the path that uses both w and h, so 3D sizes alone are
        // enough to select it.
        EXPECT_EQ(variant.pivot || variant.sizes3D, choice.pivotPath);
        std::vector<ParticleVertex> written(ps.array_size() * 4), expected(ps.array_size() * 4);
        ParticleSystemGeometryJob::WriteBillboards(data, t, ps, 0, ps.array_size(), written.data());
        // The reference follows the flags of the choice, so both sides compute the same path.
        for (size_t i = 0; i < ps.array_size(); ++i)
            ReferenceQuad(data, t, ps, i, choice.pivotPath, choice.rotation3D, choice.uniformRotation, &expected[i * 4]);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE(i);
            // memcmp is stricter than comparing floats: 0.0 and -0.0 differ here, so the reference
            // has to match even the sign of a zero.
            EXPECT_EQ(0, std::memcmp(&expected[i], &written[i], sizeof(ParticleVertex)))
                << "position " << written[i].position.x << " " << written[i].position.y << " " << written[i].position.z << " expected "
                << expected[i].position.x << " " << expected[i].position.y << " " << expected[i].position.z;
        }
    }
}

TEST(ParticleVertex, SheetFramesPickTheirTileAndTheNextOne)
{
    ParticleSystemParticles ps;
    FillParticles(ps, false, false, false);
    ParticleSystemRendererData data;
    data.maxParticleSize = 100.0F;
    // Rows count from the top while v grows upwards: row 1 of 4 spans v from 1 - 2 * 0.25 = 0.5 to
    // 0.75. The next pair is the low corner of the following tile, and blend is the fraction of
    // the frame number, 0.8 for frame 4.8.
    struct Case { uint32_t tilesX, tilesY; float frame; float u0, v0, u1, v1, nextU0, nextV0, blend; };
    const Case cases[] = {
        // 0.3 of 16 frames is frame 4.8: row 1, column 0, and frame 5 next.
        { 4, 4, 0.3F, 0.0F, 0.5F, 0.25F, 0.75F, 0.25F, 0.5F, 0.8F },
        // A grid of 16384 columns (its packed count would be 0) divides by its full count.
        { 16384, 1, 0.5F, 0.5F, 0.0F, 0.5F + 1.0F / 16384, 1.0F, 0.5F + 1.0F / 16384, 0.0F, 0.0F },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tilesX);
        ParticleSystemTempData t = ViewOf(kParticleRenderBillboard);
        t.tilesX = c.tilesX;
        t.tilesY = c.tilesY;
        // The total and the inverses are derived from the tile counts and must be kept in step
        // with them, as nothing recomputes them after ViewOf.
        t.totalTiles = float(c.tilesX) * float(c.tilesY);
        t.invTilesX = 1.0F / float(c.tilesX);
        t.invTilesY = 1.0F / float(c.tilesY);
        t.uvChannelMask = 3;
        ParticleSystemParticlesTempData perDraw(ps.array_size(), true, false);
        ParticleSystem::UpdateModulesNonIncremental(ParticleSystemNonIncrementalModules(), ps, perDraw);
        // Frames are written after the module update, so the value under test replaces whatever
        // the update left there.
        for (size_t i = 0; i < ps.array_size(); ++i)
            perDraw.sheetFrames[i] = c.frame;
        ParticleVertex v[4];
        // The range covers particle 0 alone, which is why four vertices are enough.
        WriteBillboards(data, t, ps, perDraw, 0, 1, v);
        // Corners 0..3: (u0, v1), (u1, v1), (u1, v0), (u0, v0).
        EXPECT_NEAR(c.u0, v[0].uv[0], 1e-6F);
        EXPECT_NEAR(c.v1, v[0].uv[1], 1e-6F);
        EXPECT_NEAR(c.u1, v[2].uv[0], 1e-6F);
        EXPECT_NEAR(c.v0, v[2].uv[1], 1e-6F);
        EXPECT_NEAR(c.nextU0, v[3].payload[0], 1e-6F);
        EXPECT_NEAR(c.nextV0, v[3].payload[1], 1e-6F);
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(c.blend, v[j].payload[2], 1e-5F);
    }
}

TEST(ParticleVertex, AStretchedParticleRunsBackAlongItsSpeedTimesTheVelocityScalePlusItsLength)
{
    struct Case { float speed, velocityScale, lengthScale, size; };
    // The expected lengths are 2 * 0.5 + 2 * 1 = 3, 4 * 0.25 + 1 * 0.5 = 1.5 and 3 * 0 + 3 * 0.4 =
    // 1.2. The last case shows the length part working without any velocity part.
    const Case cases[] = { { 2.0F, 0.5F, 2.0F, 1.0F }, { 4.0F, 0.25F, 1.0F, 0.5F }, { 3.0F, 0.0F, 3.0F, 0.4F } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        ParticleSystemParticles ps;
        ps.array_resize(1);
        ps.position.assign(0, Vector3f(0.0F, 0.0F, 10.0F));
        ps.velocity.assign(0, Vector3f(c.speed, 0.0F, 0.0F));
        ps.animatedVelocity.assign(0, Vector3f::zero);
        ps.size[0][0] = c.size;
        ps.rotation[2][0] = 0.0F;
        ps.color[0] = ColorRGBA32(255, 255, 255, 255);
        ParticleSystemRendererData data;
        data.renderMode = kParticleRenderStretch3D;
        data.velocityScale = c.velocityScale;
        data.lengthScale = c.lengthScale;
        data.maxParticleSize = 100.0F;
        ParticleSystemTempData t = ViewOf(kParticleRenderStretch3D);
        // The particle moves along x, so its width lies along y, where ViewOf's scale would shrink
        // it to 0.75 of the size checked below.
        t.particleScale = Vector3f::one;
        ParticleVertex v[4];
        ParticleSystemGeometryJob::WriteBillboards(data, t, ps, 0, 1, v);
        const float length = c.speed * c.velocityScale + c.lengthScale * c.size;
        // The head sits at the particle, the tail behind it against its velocity.
        EXPECT_NEAR(0.0F, (v[0].position.x + v[3].position.x) * 0.5F, 1e-5F);
        // Averaging the two corners of an end cancels the sideways offset and leaves the centre
        // line. The tolerance grows with the length because the direction comes from the fast
        // inverse square root, whose error is relative.
        EXPECT_NEAR(-length, (v[1].position.x + v[2].position.x) * 0.5F, 2e-3F * length);
        // The quad's width is the particle's size.
        EXPECT_NEAR(c.size, std::fabs(v[0].position.y - v[3].position.y), 2e-3F * c.size);
    }
}

TEST(ParticleVertex, HorizontalQuadsLieFlatAndVerticalOnesStandFacingTheCamera)
{
    ParticleSystemParticles ps;
    // No velocity is given: the reference above reads it only for stretched particles.
    ps.array_resize(1);
    ps.position.assign(0, Vector3f(0.0F, 0.0F, 10.0F));
    ps.size[0][0] = 1.0F;
    ps.rotation[2][0] = 0.0F;
    ps.color[0] = ColorRGBA32(255, 255, 255, 255);
    ParticleSystemRendererData data;
    data.maxParticleSize = 100.0F;
    for (int mode : { int(kParticleRenderHorizontalBillboard), int(kParticleRenderVerticalBillboard) })
    {
        SCOPED_TRACE(mode);
        data.renderMode = uint16_t(mode);
        // The mode goes into the view because the plane's right and up axes are prepared for it.
        ParticleSystemTempData t = ViewOf(mode, 1.0F);
        t.particleScale = Vector3f::one;
        ParticleVertex v[4];
        ParticleSystemGeometryJob::WriteBillboards(data, t, ps, 0, 1, v);
        // Half-diagonal 1 (the particle's half-size, as a billboard's half side).
        for (int j = 0; j < 4; ++j)
        {
            const Vector3f offset = v[j].position - Vector3f(0, 0, 10);
            // Unrotated, each corner is 0.7071 * 0.5 = 0.354 along both axes, which makes 0.5 in
            // all; the sides are 0.707 long.
            EXPECT_NEAR(0.5F, Magnitude(offset), 1e-5F);
            // Horizontal: in the world's horizontal plane; vertical: upright, across the view.
            EXPECT_NEAR(0.0F, mode == kParticleRenderHorizontalBillboard ? offset.y : offset.z, 1e-6F);
            // Normal direction 1: flat normals along the plane's normal.
            EXPECT_NEAR(1.0F, Magnitude(v[j].normal), 3e-3F) << "the plane normal is normalised with the fast inverse square root";
            // An outward corner part would point along the offset and make this product nonzero,
            // so zero shows that the normal comes from the plane alone.
            EXPECT_NEAR(0.0F, Dot(v[j].normal, offset), 1e-5F);
        }
    }
}

TEST(ParticleVertex, ColoursMultiplyAsBytesWithWhiteLeavingThemAsTheyAre)
{
    struct Case { uint8_t a, b, product; };
    // The rows pin down the rounding. 128 * 255 shifted right by 8 would give 127, not 128, and
    // 100 * 127 / 255 is 49.8, which a truncating division would turn into 49, not 50.
    const Case cases[] = { { 255, 255, 255 }, { 128, 255, 128 }, { 200, 0, 0 }, { 100, 127, 50 }, { 0, 255, 0 } };
    for (const Case& c : cases)
    {
        // Green is multiplied by 255 throughout, so it must come back as a whatever b does to the
        // red channel beside it.
        const ColorRGBA32 p = ColorRGBA32(c.a, c.a, c.a, c.a) * ColorRGBA32(c.b, 255, c.b, 255);
        EXPECT_EQ(c.product, p.r) << int(c.a) << " x " << int(c.b);
        EXPECT_EQ(c.a, p.g);
    }
}

namespace
{
    // n particles of one size and colour along x, spacing apart.
    void ParticleRow(ParticleSystemParticles& ps, size_t n, float spacing, float size, ColorRGBA32 color)
    {
        ps.array_resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            ps.position.assign(i, Vector3f(spacing * float(i), 0.0F, 0.0F));
            ps.size[0][i] = size;
            ps.rotation[2][i] = 0.0F;
            ps.color[i] = color;
        }
    }

    // One mesh and one chunk ending at the given totals.
    ParticleSystemTempMeshData OneChunk(int particles, int vertices, int indices)
    {
        ParticleSystemTempMeshData m;
        m.meshCount = 1;
        m.chunkCount = 1;
        m.chunkFirstParticle[0] = particles;
        m.chunkVertexStart[0] = vertices;
        m.chunkIndexStart[0] = indices;
        return m;
    }

    // A shared mesh of n vertices with positions, normals and colours, and a list of 6 indices.
    SharedMeshData* MakeShared(uint32_t n)
    {
        // The caller owns the returned data and releases it with the same memory label it is
        // allocated under here.
        SharedMeshData* shared = KORVI_NEW(SharedMeshData, kMemVertexData)();
        const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor);
        shared->m_VertexData.Resize(n, mask, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
        // The iterators point into the storage that Resize has just laid out, so they must be made
        // after it.
        StrideIterator<Vector3f> p = shared->m_VertexData.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        StrideIterator<Vector3f> nrm = shared->m_VertexData.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        StrideIterator<ColorRGBA32> col = shared->m_VertexData.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
        for (uint32_t i = 0; i < n; ++i)
        {
            p[i] = Vector3f(float(i), 0.0F, 0.0F);
            nrm[i] = Vector3f(0.0F, 1.0F, 0.0F);
            col[i] = ColorRGBA32(255, 128, 0, 255);
        }
        return shared;
    }
}

TEST(ParticleVertex, MeshParticlesTransformTheirMeshAndNumberItsIndicesPerChunk)
{
    ParticleSystemParticles ps;
    ParticleRow(ps, 2, 10.0F, 2.0F, ColorRGBA32(255, 255, 255, 128));
    // Totals for two particles with a mesh of 4 vertices and 6 indices each: 2 * 4 = 8 and 2 * 6 =
    // 12. The output buffers below are sized to match.
    ParticleSystemTempMeshData m = OneChunk(2, 8, 12);
    m.normalTangentMask = 2;
    // Position 12, normal 12, colour 4.
    m.vertexStride = 28;
    m.normalOffset = 12;
    m.colorOffset = 24;
    const uint16_t list[6] = { 0, 1, 2, 0, 2, 3 };
    m.meshes[0].sharedMeshData = MakeShared(4);
    m.meshes[0].vertexCount = 4;
    m.meshes[0].indexCount = 6;
    m.meshes[0].indices = list;
    ParticleSystemParticlesTempData perDraw(2, false, false);
    ParticleSystem::UpdateModulesNonIncremental(ParticleSystemNonIncrementalModules(), ps, perDraw);
    std::vector<uint8_t> vertices(8 * 28);
    std::vector<uint16_t> indices(12);
    ParticleSystemTempData t;
    ASSERT_TRUE(WriteMeshParticles(t, m, ps, perDraw, Vector3f::zero, vertices.data(), indices.data()));
    for (uint32_t v = 0; v < 8; ++v)
    {
        SCOPED_TRACE(v);
        Vector3f p, n;
        ColorRGBA32 c;
        // The output is a plain byte buffer, so fields are copied out at their offsets instead of
        // being read through a cast pointer.
        std::memcpy(&p, &vertices[v * 28], 12);
        std::memcpy(&n, &vertices[v * 28 + 12], 12);
        std::memcpy(&c, &vertices[v * 28 + 24], 4);
        // Vertex 6, for example, is vertex 2 of particle 1: 10 * 1 + 2 * 2 = 14.
        EXPECT_NEAR(10.0F * float(v / 4) + 2.0F * float(v % 4), p.x, 1e-5F) << "scaled by the size, at the particle";
        EXPECT_NEAR(1.0F, n.y, 1e-6F);
        EXPECT_EQ(ColorRGBA32(255, 128, 0, 128), c) << "particle colour times vertex colour";
    }
    // The second particle's indices are the mesh's own plus 4, the vertices already written in
    // this chunk.
    const uint16_t expected[12] = { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(expected[i], indices[size_t(i)]);

    // An unknown layout mask writes nothing and says so.
    m.normalTangentMask = 0x80;
    // Capturing starts just before the failing call, so the single message counted is from that
    // call.
    LogCapture log;
    EXPECT_FALSE(WriteMeshParticles(t, m, ps, perDraw, Vector3f::zero, vertices.data(), indices.data()));
    EXPECT_EQ(1u, log.Count("Invalid normalTangentMask"));
    m.meshes[0].sharedMeshData->Release(kMemVertexData);
}

TEST(ParticleVertex, TheMeshChoiceIsStablePerSeedAndCoversEveryMesh)
{
    int seen[3] = { 0, 0, 0 };
    for (uint32_t seed = 0; seed < 300; ++seed)
    {
        const int j = ChooseParticleMesh(seed, 3);
        // The range is asserted, not just expected, because j indexes seen below and a bad value
        // would write outside the array.
        ASSERT_GE(j, 0);
        ASSERT_LT(j, 3);
        EXPECT_EQ(j, ChooseParticleMesh(seed, 3));
        ++seen[j];
    }
    for (int j = 0; j < 3; ++j)
        EXPECT_GT(seen[j], 50) << j;
    EXPECT_EQ(0, ChooseParticleMesh(12345, 1));
}

TEST(ParticleVertex, MeshParticlesRemapTheirUVsToTheSheetFrame)
{
    SharedMeshData* shared = KORVI_NEW(SharedMeshData, kMemVertexData)();
    const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    shared->m_VertexData.Resize(2, mask, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    StrideIterator<Vector2f> uv = shared->m_VertexData.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0);
    // The two opposite corners of the UV square are enough to show both the scale and the offset
    // of the remapping. Positions are left unset, as the test reads back only UVs.
    uv[0] = Vector2f(0.0F, 0.0F);
    uv[1] = Vector2f(1.0F, 1.0F);
    ParticleSystemParticles ps;
    ParticleRow(ps, 1, 0.0F, 1.0F, ColorRGBA32(255, 255, 255, 255));
    // With no indices in the chunk, the write below can be given a null index buffer.
    ParticleSystemTempMeshData m = OneChunk(1, 2, 0);
    m.uvChannelCount = 1;
    // Position 12, colour 4, uv0 of three components (the blend in the third).
    m.vertexStride = 28;
    m.colorOffset = 12;
    m.uvOffset[0] = 16;
    m.outputUVDimension[0] = 3;
    m.meshes[0].sharedMeshData = shared;
    m.meshes[0].vertexCount = 2;
    ParticleSystemParticlesTempData perDraw(1, true, false);
    ParticleSystem::UpdateModulesNonIncremental(ParticleSystemNonIncrementalModules(), ps, perDraw);
    // Set after the update, as in the billboard test: 0.3 * 16 = 4.8, so frame 4 blends towards
    // frame 5 by 0.8.
    perDraw.sheetFrames[0] = 0.3F;
    ParticleSystemTempData t;
    t.tilesX = t.tilesY = 4;
    t.totalTiles = 16.0F;
    t.invTilesX = t.invTilesY = 0.25F;
    t.uvChannelMask = 1;
    std::vector<uint8_t> vertices(2 * 28);
    ASSERT_TRUE(WriteMeshParticles(t, m, ps, perDraw, Vector3f::zero, vertices.data(), nullptr));
    // Frame 4 of 16: row 1, column 0, the tile (0, 0.5)-(0.25, 0.75); blend 0.8.
    const float expected[2][3] = { { 0.0F, 0.5F, 0.8F }, { 0.25F, 0.75F, 0.8F } };
    for (int v = 0; v < 2; ++v)
    {
        float got[3];
        // The UV starts at byte 16, after the position and colour. A mesh UV of (1, 1) scaled by
        // 0.25 and moved to the tile's corner (0, 0.5) gives (0.25, 0.75).
        std::memcpy(got, &vertices[size_t(v) * 28 + 16], sizeof(got));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[v][c], got[c], 1e-5F) << v << " " << c;
    }
    shared->Release(kMemVertexData);
}
