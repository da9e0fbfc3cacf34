/*
 * Turns simulated particles into vertex data, as camera-facing, stretched or flat quads or as
 * copies of meshes. The per-draw arrays for colour, size and sheet frame share one block that must
 * be allocated and filled before either writer runs. WriteBillboards picks a template instance
 * once from the draw's settings, then hands it a read-only Context and a particle range, four
 * vertices per particle. WriteMeshParticles walks chunks whose vertex and index ranges were fixed
 * beforehand, choosing each particle's mesh from its random seed and writing indices relative to
 * the chunk.
 */
#include "Runtime/ParticleSystem/ParticleSystemVertexWriters.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

// Scales the three upper columns, which equals matrix x diag(scale): the scale acts along the
// object's own axes, before the matrix rotates and moves it. The translation column is left alone,
// so a particle's position doesn't change with its size.
void ScaleMatrix(Matrix4x4f& matrix, const Vector3f& scale)
{
    for (int r = 0; r < 3; ++r)
    {
        matrix.Get(r, 0) *= scale.x;
        matrix.Get(r, 1) *= scale.y;
        matrix.Get(r, 2) *= scale.z;
    }
}

// ---- Per-draw arrays --------------------------------------------------------

bool ParticleSystemParticlesTempData::Allocate(size_t n, bool withSheetFrames, bool uses3DSize)
{
    // Releases an earlier block first, so one object can be reused for draw after draw. A count of
    // zero then succeeds with null arrays, and a failure also leaves the object empty.
    Free();
    if (n == 0)
        return true;
    // Sizes in 64 bits: on the 32-bit target a hostile count must not wrap.
    const uint64_t padded = (uint64_t(n) + 3) & ~uint64_t(3);
    // One array for colours, one or three for sizes and an optional one for sheet frames, at four
    // bytes an element. For n = 5 with 3D sizes and frames, padded is 8 and arrays is 5, so the
    // block takes 160 bytes.
    const uint64_t arrays = 1 + (uses3DSize ? 3 : 1) + (withSheetFrames ? 1 : 0);
    const uint64_t bytes = padded * 4 * arrays;
    if (bytes > uint64_t(std::numeric_limits<size_t>::max() / 2))
        return false;
    m_Block = KORVI_MALLOC_ALIGNED_NULL(kMemTempJobAlloc, size_t(bytes), 16);
    if (m_Block == nullptr)
        return false;
    // The arrays are cut from the block in a fixed order: colours, sizes, frames. As padded is a
    // multiple of four elements, each array starts on a 16-byte boundary like the block itself.
    // The contents are not initialised here.
    float* cursor = static_cast<float*>(m_Block);
    colors = reinterpret_cast<ColorRGBA32*>(cursor);
    cursor += padded;
    sizeX = cursor;
    cursor += padded;
    // With uniform sizes all three pointers share one array, so readers can use sizeY and sizeZ
    // without asking which case applies. A write through one of them then changes all three.
    sizeY = sizeZ = sizeX;
    if (uses3DSize)
    {
        sizeY = cursor;
        cursor += padded;
        sizeZ = cursor;
        cursor += padded;
    }
    sheetFrames = withSheetFrames ? cursor : nullptr;
    count = n;
    return true;
}

void ParticleSystemParticlesTempData::Free()
{
    // The other pointers point into m_Block, so this is the one allocation to release. Clearing
    // everything afterwards makes a second call harmless and makes the count tests in the writers
    // reject the emptied arrays.
    if (m_Block != nullptr)
        KORVI_FREE(kMemTempJobAlloc, m_Block);
    m_Block = nullptr;
    colors = nullptr;
    sizeX = sizeY = sizeZ = sheetFrames = nullptr;
    count = 0;
}

// ---- Billboard writers -------------------------------------------------------

namespace
{
    enum { kModeBillboard = 0, kModeStretch = 1, kModePlane = 2 };

    // The plane writer adds this 45 degrees to the particle's angle, so that its sine and cosine
    // give corner directions rather than edge directions.
    const float kQuarterPi = 0.78539816339F;
    // Corner order for the quads: (0,1), (1,1), (1,0), (0,0) in UV space. PivotCorners lists its
    // positions in the same order, and the two must change together or the texture is flipped or
    // twisted.
    const float kCornerU[4] = { 0.0F, 1.0F, 1.0F, 0.0F };
    const float kCornerV[4] = { 1.0F, 1.0F, 0.0F, 0.0F };

    // Three column vectors that map quad-space offsets to world-space offsets. There is no
    // translation, so it suits corner offsets that are added to a particle's position later.
    struct Basis
    {
        Vector3f x, y, z;
        Vector3f Apply(const Vector3f& c) const { return x * c.x + y * c.y + z * c.z; }
        // Composes on the right by passing each column of m through Apply: the result applied to c
        // equals this basis applied to m x c. So a particle's rotation happens within the quad,
        // before scale and orientation.
        Basis Times(const Matrix3x3f& m) const
        {
            Basis b;
            b.x = Apply(Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0)));
            b.y = Apply(Vector3f(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1)));
            b.z = Apply(Vector3f(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2)));
            return b;
        }
    };

    // Orientation x diag(scale.x, scale.z, scale.y): the quad's vertical
    // extent takes the z component (systems emit along z).
    Basis OrientationBasis(const Matrix4x4f& orientation, const Vector3f& scale)
    {
        Basis b;
        b.x = orientation.MultiplyVector3(Vector3f(scale.x, 0.0F, 0.0F));
        b.y = orientation.MultiplyVector3(Vector3f(0.0F, scale.z, 0.0F));
        b.z = orientation.MultiplyVector3(Vector3f(0.0F, 0.0F, scale.y));
        return b;
    }

    // Reads all three angle arrays at i, so callers must have established that 3D rotation is in
    // use. The angles are negated to turn in the same sense as ZRotation.
    Matrix3x3f NegatedEuler(const ParticleSystemParticles& particles, size_t i)
    {
        Matrix3x3f m;
        EulerToMatrix(Vector3f(-particles.rotation[0][i], -particles.rotation[1][i], -particles.rotation[2][i]), m);
        return m;
    }

    // Matrix form of the turn that the quad writer otherwise does inline with cos and sin. Both
    // use -theta: at 90 degrees the inline form takes (0, 1) to (1, 0), which is clockwise with y
    // up.
    Matrix3x3f ZRotation(float theta)
    {
        Matrix3x3f m;
        EulerToMatrix(Vector3f(0.0F, 0.0F, -theta), m);
        return m;
    }

    // Holds references, not copies, so the draw's data must outlive it. hasRotation is true when
    // the z rotation array has an entry for every particle; otherwise the angle reads as zero
    // instead of indexing a short array.
    struct Context
    {
        const ParticleSystemRendererData& data;
        const ParticleSystemTempData& temp;
        const ParticleSystemParticles& particles;
        const ParticleSystemParticlesTempData& perDraw;
        Basis basis;
        bool hasRotation;
    };

    // Half-size after the screen-size clamp, as the factor k of the sizes.
    inline float ClampFactor(const ParticleSystemTempData& t, const Vector3f& local, float m)
    {
        // The size limits grow linearly with distance from the depth plane, which is evaluated on
        // the position before simulationToWorld. The orthoMin and orthoMax terms stay constant
        // with depth.
        const float depth = t.depthPlane[0] * local.x + t.depthPlane[1] * local.y + t.depthPlane[2] * local.z + t.depthPlane[3];
        const float lo = t.orthoMin + depth * t.perspMin;
        const float hi = t.orthoMax + depth * t.perspMax;
        // With m = 2 and limits that don't bind, half is 1 and k is 0.5. A lower limit of 3 raises
        // half to 1.5 and k to 0.75; an upper limit of 1 lowers them to 0.5 and 0.25. A negative
        // lower limit collapses the quad.
        float half = lo < 0.0F ? 0.0F : std::max(m, lo) * 0.5F;
        // Applied after the lower limit, so the upper one wins if they cross. A negative upper
        // limit is not applied.
        if (hi >= 0.0F)
            half = std::min(half, hi * 0.5F);
        // A particle of size zero stays at zero whatever the lower limit says, and the division is
        // avoided.
        return m > 0.0F ? half / m : 0.0F;
    }

    // What every quad writer reads of particle i: its world position, its
    // sizes, its half-extents after the screen-size clamp and its z rotation.
    struct QuadParticle
    {
        Vector3f p;
        float sx, sy, w, h, theta;
    };
    inline QuadParticle ReadQuadParticle(const Context& c, size_t i)
    {
        const ParticleSystemTempData& t = c.temp;
        const Vector3f local = c.particles.position.xyz(i);
        QuadParticle q;
        q.p = t.simulationToWorld.MultiplyPoint3(local);
        q.sx = c.perDraw.sizeX[i];
        q.sy = c.perDraw.sizeY[i];
        // The larger side is tested against the limits and both sides get the same factor, so
        // clamping keeps the aspect ratio. sx and sy keep the unclamped full sizes, which the
        // pivot and stretch maths use.
        const float k = ClampFactor(t, local, std::max(q.sx, q.sy));
        q.w = q.sx * k;
        q.h = q.sy * k;
        q.theta = c.hasRotation ? c.particles.rotation[2][i] : 0.0F;
        return q;
    }

    // The corners (-w, h), (w, h), (w, -h), (-w, -h) about the pivot offset.
    struct PivotCorners
    {
        float x[4], y[4], z;
    };
    inline PivotCorners MakePivotCorners(const Vector3f& pivot, const QuadParticle& q)
    {
        // The pivot is a fraction of the unclamped size. With pivot.x = 0.5, sx = 2 and w = 1, px
        // is 1 and the corners run from x = 0 to x = 2, so the particle's position lies on the
        // left edge.
        const float px = pivot.x * q.sx, py = pivot.y * q.sy;
        return PivotCorners{ { px - q.w, px + q.w, px + q.w, px - q.w }, { py + q.h, py + q.h, py - q.h, py - q.h }, pivot.z * q.sx };
    }

    // Finds the low corner of a tile, counting rows from the top of the texture, where v is 1. On
    // a 4 x 2 sheet frame 5 is row 1, column 1, so uLow is 0.25 and vLow is 0. A tile count of
    // zero is read as one to avoid dividing by zero.
    inline void SheetUV(const ParticleSystemTempData& t, uint32_t frame, float& uLow, float& vLow)
    {
        const uint32_t tilesX = t.tilesX > 0 ? t.tilesX : 1;
        const uint32_t row = frame / tilesX, column = frame % tilesX;
        uLow = float(column) * t.invTilesX;
        vLow = (1.0F - t.invTilesY) - float(row) * t.invTilesY;
    }

    // Colour, UVs and the payload of the four vertices of particle i.
    inline void WriteShared(const Context& c, size_t i, float rotation, ParticleVertex* v)
    {
        const ColorRGBA32 color = c.perDraw.colors[i];
        // The defaults cover the whole texture and stay in place for a channel whose mask bit is
        // clear or when there are no sheet frames. The array w holds v coordinates, not widths.
        float u[4] = { kCornerU[0], kCornerU[1], kCornerU[2], kCornerU[3] };
        float w[4] = { kCornerV[0], kCornerV[1], kCornerV[2], kCornerV[3] };
        float nu[4] = { kCornerU[0], kCornerU[1], kCornerU[2], kCornerU[3] };
        float nw[4] = { kCornerV[0], kCornerV[1], kCornerV[2], kCornerV[3] };
        float blend = 0.0F;
        const ParticleSystemTempData& t = c.temp;
        if (t.uvChannelMask != 0 && c.perDraw.sheetFrames != nullptr)
        {
            // sheetFrames holds a fraction of the whole sheet. A value of 0.3 on 8 tiles gives f =
            // 2.4: frame 2 with a blend of 0.4 towards frame 3. The saturating conversion and the
            // max keep the frame number from being negative.
            const float f = c.perDraw.sheetFrames[i] * t.totalTiles;
            const int frame = std::max(0, SaturatingFloatToInt<int>(f));
            blend = f - float(frame);
            float uLow, vLow;
            if (t.uvChannelMask & 1)
            {
                SheetUV(t, uint32_t(frame), uLow, vLow);
                const float uu[4] = { uLow, uLow + t.invTilesX, uLow + t.invTilesX, uLow };
                const float vv[4] = { vLow + t.invTilesY, vLow + t.invTilesY, vLow, vLow };
                std::memcpy(u, uu, sizeof(u));
                std::memcpy(w, vv, sizeof(w));
            }
            if (t.uvChannelMask & 2)
            {
                // The following frame goes into the payload, for blending between the two. After
                // the last tile the row runs on: on a 4 x 2 sheet frame 8 gives vLow = -0.5, which
                // a repeating texture maps back to the top row.
                SheetUV(t, uint32_t(frame) + 1, uLow, vLow);
                const float uu[4] = { uLow, uLow + t.invTilesX, uLow + t.invTilesX, uLow };
                const float vv[4] = { vLow + t.invTilesY, vLow + t.invTilesY, vLow, vLow };
                std::memcpy(nu, uu, sizeof(nu));
                std::memcpy(nw, vv, sizeof(nw));
            }
        }
        for (int j = 0; j < 4; ++j)
        {
            v[j].color = color;
            v[j].uv[0] = u[j];
            v[j].uv[1] = w[j];
            v[j].payload[0] = nu[j];
            v[j].payload[1] = nw[j];
            v[j].payload[2] = blend;
            v[j].payload[3] = rotation;
        }
    }

    // Normals of opposite corners are mirrored around the bend direction, so two corner directions
    // are enough for four vertices. The sums are not normalised here.
    inline void WriteCorners(const Context& c, const Vector3f& p, const Vector3f offsets[4], const Vector3f& nA, const Vector3f& nB,
                             ParticleVertex* v)
    {
        const Vector3f& bend = c.temp.normalBend;
        const Vector3f normals[4] = { bend + nA, bend + nB, bend - nA, bend - nB };
        for (int j = 0; j < 4; ++j)
        {
            v[j].position = p + offsets[j];
            v[j].normal = normals[j];
        }
    }

    // The flags are compile-time constants, so tests on them cost nothing per particle. kPivot
    // handles offsets and unequal sides, k3DRotation takes all three angles, and kUniform applies
    // one rotation to the whole range.
    template<bool kPivot, bool k3DRotation, bool kUniform>
    void WriteBillboardQuads(const Context& c, size_t first, size_t count, ParticleVertex* out)
    {
        const ParticleSystemParticles& ps = c.particles;
        const ParticleSystemTempData& t = c.temp;
        const Vector3f& pivot = c.data.pivot;
        Basis basis = c.basis;
        // In the uniform case the first particle's rotation is folded into the basis once and the
        // loop skips its own turn. This is right only if the whole range shares that rotation. The
        // count test keeps an empty range from reading a particle.
        if (kUniform && count > 0)
            basis = basis.Times(k3DRotation ? NegatedEuler(ps, first) : ZRotation(c.hasRotation ? ps.rotation[2][first] : 0.0F));
        for (size_t n = 0; n < count; ++n)
        {
            const size_t i = first + n;
            const QuadParticle q = ReadQuadParticle(c, i);
            const float w = q.w, theta = q.theta;
            Basis b = basis;
            if (k3DRotation && !kUniform)
                b = basis.Times(NegatedEuler(ps, i));
            Vector3f corner[4];
            if (kPivot)
            {
                const PivotCorners pc = MakePivotCorners(pivot, q);
                for (int j = 0; j < 4; ++j)
                {
                    Vector3f at(pc.x[j], pc.y[j], pc.z);
                    if (!k3DRotation && !kUniform)
                    {
                        const float cs = std::cos(theta), sn = std::sin(theta);
                        at = Vector3f(cs * pc.x[j] + sn * pc.y[j], -sn * pc.x[j] + cs * pc.y[j], pc.z);
                    }
                    corner[j] = b.Apply(at);
                }
            }
            else
            {
                // Only w is used, so this path makes squares; ChooseBillboardWriter sends
                // particles with 3D sizes to the pivot path. The corners are the square's turned
                // by -theta, and at theta = 0 they reduce to (-w, w) and (w, w).
                Vector3f c0(-w, w, 0.0F), c1(w, w, 0.0F);
                if (!k3DRotation && !kUniform)
                {
                    const float cs = std::cos(theta), sn = std::sin(theta);
                    c0 = Vector3f(w * (sn - cs), w * (sn + cs), 0.0F);
                    c1 = Vector3f(w * (sn + cs), w * (cs - sn), 0.0F);
                }
                corner[0] = b.Apply(c0);
                corner[1] = b.Apply(c1);
                // Without a pivot offset the quad is symmetric about the particle, so the other
                // two corners are plain negations.
                corner[2] = -corner[0];
                corner[3] = -corner[1];
            }
            const Vector3f nA = NormalizeFast(corner[0]) * t.normalCornerScale;
            const Vector3f nB = NormalizeFast(corner[1]) * t.normalCornerScale;
            ParticleVertex* v = out + n * 4;
            WriteCorners(c, q.p, corner, nA, nB, v);
            WriteShared(c, i, theta, v);
        }
    }

    // Draws a quad from the particle back along its velocity, working in camera space where the
    // eye is the origin. The particle's rotation doesn't turn the quad; it only reaches the
    // payload.
    template<bool kPivot>
    void WriteStretchedQuads(const Context& c, size_t first, size_t count, ParticleVertex* out)
    {
        const ParticleSystemParticles& ps = c.particles;
        const ParticleSystemTempData& t = c.temp;
        const ParticleSystemRendererData& d = c.data;
        const bool animated = ps.animatedVelocity.size() == ps.array_size();
        const Vector3f cameraShift = t.cameraVelocity * d.cameraVelocityScale;
        for (size_t n = 0; n < count; ++n)
        {
            const size_t i = first + n;
            const QuadParticle particle = ReadQuadParticle(c, i);
            const Vector3f& p = particle.p;
            const float sx = particle.sx, sy = particle.sy, w = particle.w;
            Vector3f velocity = ps.velocity.xyz(i);
            if (animated)
                velocity += ps.animatedVelocity.xyz(i);
            // The scaled camera velocity is subtracted, so the streak can follow motion relative
            // to the camera.
            const Vector3f v = t.simulationToCamera.MultiplyVector3(velocity) - cameraShift;
            Vector3f q = t.cameraMatrix.MultiplyPoint3(p);
            const float vv = Dot(v, v);
            const float invLength = vv > Vector3f::epsilon ? FastInvSqrt(vv) : 0.0F;
            // The length comes to speed x velocityScale + lengthScale x sy. At speed 4 with scales
            // 0.5 and 2 and sy = 1, that is 2 + 2 = 4. The inverse length is zero for tiny
            // velocities, which avoids dividing by zero and drops the fixed part, as there is no
            // direction to give it.
            const Vector3f stretch = v * (d.velocityScale + invLength * d.lengthScale * sy);
            // The head moves along the streak before the tail is derived from it, so both ends
            // shift together.
            if (kPivot)
                q += NormalizeFast(stretch) * (d.pivot.y * sy);
            const Vector3f tail = q - stretch;
            // Both points are seen from the origin, so their cross product is perpendicular to the
            // two sight lines, and its x and y give the widening direction on screen. If the
            // motion runs straight along the sight line or there is none, the product is zero and
            // so is the width.
            const Vector3f across = Cross(tail, q);
            const float ll = across.x * across.x + across.y * across.y;
            const float invAcross = ll > 0.0F ? FastInvSqrt(ll) : 0.0F;
            const Vector3f sideUnit(across.x * invAcross, across.y * invAcross, 0.0F);
            const Vector3f side = c.basis.Apply(sideUnit * w);
            Vector3f head = p, tailWorld = t.cameraToWorld.MultiplyPoint3(tail);
            if (kPivot)
            {
                const Vector3f shift = c.basis.Apply(sideUnit * (d.pivot.x * sx));
                head = t.cameraToWorld.MultiplyPoint3(q) + shift;
                tailWorld += shift;
            }
            // The order runs head, tail, tail, head, so u goes along the streak and v across it.
            // Normals therefore match in neighbouring pairs, which is why WriteCorners with its
            // opposite pairs is not used here.
            const Vector3f corner[4] = { head + side, tailWorld + side, tailWorld - side, head - side };
            const Vector3f nA = NormalizeFast(side) * t.normalCornerScale;
            ParticleVertex* out4 = out + n * 4;
            const Vector3f& bend = t.normalBend;
            const Vector3f normals[4] = { bend + nA, bend + nA, bend - nA, bend - nA };
            for (int j = 0; j < 4; ++j)
            {
                out4[j].position = corner[j];
                out4[j].normal = normals[j];
            }
            WriteShared(c, i, particle.theta, out4);
        }
    }

    // Lays quads out along rightAxis and upAxis instead of the quad's own x and y. WriteBillboards
    // gives this mode the cameraToWorld basis, so both axes must be expressed in camera space.
    template<bool kPivot>
    void WritePlaneQuads(const Context& c, size_t first, size_t count, ParticleVertex* out)
    {
        const ParticleSystemTempData& t = c.temp;
        const Vector3f& right = t.rightAxis;
        const Vector3f& up = t.upAxis;
        const Vector3f& pivot = c.data.pivot;
        for (size_t n = 0; n < count; ++n)
        {
            const size_t i = first + n;
            const QuadParticle q = ReadQuadParticle(c, i);
            const float w = q.w, h = q.h, theta = q.theta;
            const float phi = theta + kQuarterPi;
            const float cs = std::cos(phi), sn = std::sin(phi);
            Vector3f corner[4];
            if (kPivot)
            {
                const PivotCorners pc = MakePivotCorners(pivot, q);
                for (int j = 0; j < 4; ++j)
                {
                    Vector3f at = right * (cs * pc.x[j]) - up * (sn * pc.y[j]);
                    at.z += pc.z;
                    corner[j] = c.basis.Apply(at);
                }
            }
            else
            {
                // Corner 1 is corner 0 a quarter turn on: (cos, sin) becomes (-sin, cos). At theta
                // = 0 both factors are about 0.7071, so the lengths of the two axes also decide
                // how far the corners reach.
                corner[0] = c.basis.Apply(right * (cs * h) + up * (sn * w));
                corner[1] = c.basis.Apply(up * (cs * h) - right * (sn * w));
                corner[2] = -corner[0];
                corner[3] = -corner[1];
            }
            const Vector3f nA = NormalizeFast(corner[0]) * t.normalCornerScale;
            const Vector3f nB = NormalizeFast(corner[1]) * t.normalCornerScale;
            ParticleVertex* v = out + n * 4;
            WriteCorners(c, q.p, corner, nA, nB, v);
            WriteShared(c, i, theta, v);
        }
    }

    typedef void (*BillboardWriter)(const Context&, size_t, size_t, ParticleVertex*);

    BillboardWriter PickWriter(const ParticleBillboardWriterChoice& w)
    {
        if (w.mode == kModeStretch)
            return w.pivotPath ? &WriteStretchedQuads<true> : &WriteStretchedQuads<false>;
        if (w.mode == kModePlane)
            return w.pivotPath ? &WritePlaneQuads<true> : &WritePlaneQuads<false>;
        // The indices are pivot, 3D rotation and uniform rotation, in the order of the template
        // parameters. Keep both orders the same, or a draw silently gets the wrong writer.
        static const BillboardWriter kBillboard[2][2][2] = {
            { { &WriteBillboardQuads<false, false, false>, &WriteBillboardQuads<false, false, true> },
              { &WriteBillboardQuads<false, true, false>, &WriteBillboardQuads<false, true, true> } },
            { { &WriteBillboardQuads<true, false, false>, &WriteBillboardQuads<true, false, true> },
              { &WriteBillboardQuads<true, true, false>, &WriteBillboardQuads<true, true, true> } },
        };
        return kBillboard[w.pivotPath][w.rotation3D][w.uniformRotation];
    }
}

ParticleBillboardWriterChoice ChooseBillboardWriter(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp,
                                                    const ParticleSystemParticles& particles)
{
    ParticleBillboardWriterChoice choice;
    const Vector2f pivot2(data.pivot.x, data.pivot.y);
    // 3D sizes force the pivot path even with no offset, because the plain billboard path ignores
    // the height.
    choice.pivotPath = SqrMagnitude(pivot2) > Vector2f::epsilon || particles.uses3DSize;
    choice.mode = data.renderMode == kParticleRenderStretch3D ? kModeStretch
                : (data.renderMode == kParticleRenderHorizontalBillboard || data.renderMode == kParticleRenderVerticalBillboard) ? kModePlane
                : kModeBillboard;
    // The array size is checked as well as the flag, so NegatedEuler isn't chosen when the x
    // rotation array is unfilled. The other modes don't use this flag or the uniform one.
    choice.rotation3D = choice.mode == kModeBillboard && particles.uses3DRotation && particles.rotation[0].size() == particles.array_size();
    choice.uniformRotation = choice.mode == kModeBillboard && temp.uniformRotation;
    return choice;
}

void WriteBillboards(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp, const ParticleSystemParticles& particles,
                     const ParticleSystemParticlesTempData& perDraw, size_t first, size_t count, ParticleVertex* out)
{
    // An empty range, or one reaching past the per-draw arrays, writes nothing. Otherwise out
    // needs room for count x 4 vertices; it is indexed from the start of the range, not by
    // particle number.
    if (count == 0 || perDraw.count < first + count)
        return;
    const ParticleBillboardWriterChoice choice = ChooseBillboardWriter(data, temp, particles);
    // Render alignment matters only to plain billboards: 1 uses the world axes, 2 the emitter's
    // rotation, and other values face the camera. Stretched and plane quads need cameraToWorld
    // because their offsets are in camera space.
    const Matrix4x4f& orientation = choice.mode != kModeBillboard ? temp.cameraToWorld
                                  : data.renderAlignment == 1 ? Matrix4x4f::identity
                                  : data.renderAlignment == 2 ? temp.emitterRotation : temp.cameraToWorld;
    const Context context{ data, temp, particles, perDraw, OrientationBasis(orientation, temp.particleScale),
                           particles.rotation[2].size() == particles.array_size() };
    PickWriter(choice)(context, first, count, out);
}

// ---- Mesh writers --------------------------------------------------------------

int ChooseParticleMesh(uint32_t randomSeed, int meshCount)
{
    if (meshCount <= 1)
        return 0;
    // The generator is seeded afresh for each call, so the result depends only on the seed and the
    // mesh count. A particle keeps its mesh from call to call and when sorting moves it.
    Rand rand(randomSeed + 0xBC524E5Fu);
    // Keeps 23 random bits, which a float holds exactly, and scales them to 0..1 with both ends
    // possible. With three meshes, r = 0.5 is above 1/3 but not above 2/3, so mesh 1 is picked.
    const float r = float(rand.Get() & 0x7FFFFFu) * (1.0F / 8388607.0F);
    // A value on a boundary goes to the lower mesh.
    for (int j = 0; j < meshCount; ++j)
        if (r <= float(j + 1) / float(meshCount))
            return j;
    // Keeps the index in range should rounding leave r above the last boundary.
    return meshCount - 1;
}

namespace
{
    // Iterators into the source mesh's vertex data, which must stay alive while they are used. A
    // null pointer marks a channel the mesh can't supply. UVs are read as single floats because
    // their dimension varies; uvDimension says how many may be read.
    struct MeshSource
    {
        StrideIterator<Vector3f> position, normal;
        StrideIterator<Vector4f> tangent;
        StrideIterator<ColorRGBA32> color;
        StrideIterator<float> uv[4];
        uint8_t uvDimension[4];
    };

    // Returns an empty iterator for a channel that is absent, not float or narrower than
    // minDimension. The last test matters because reading a T from a narrower channel would run
    // into neighbouring data.
    template<class T>
    StrideIterator<T> FloatChannel(const VertexData& data, int channel, int minDimension)
    {
        const ChannelInfo& info = data.GetChannel(channel);
        if (!info.IsValid() || info.format != kChannelFormatFloat || info.dimension < minDimension)
            return StrideIterator<T>();
        return data.MakeStrideIterator<T>(channel);
    }

    MeshSource SourceOf(const SharedMeshData& mesh)
    {
        const VertexData& data = mesh.m_VertexData;
        MeshSource s;
        s.position = FloatChannel<Vector3f>(data, kShaderChannelVertex, 3);
        s.normal = FloatChannel<Vector3f>(data, kShaderChannelNormal, 3);
        s.tangent = FloatChannel<Vector4f>(data, kShaderChannelTangent, 4);
        const ChannelInfo& color = data.GetChannel(kShaderChannelColor);
        if (color.IsValid() && color.format == kChannelFormatColor && color.dimension == 4)
            s.color = data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
        for (int c = 0; c < 4; ++c)
        {
            s.uv[c] = FloatChannel<float>(data, kShaderChannelTexCoord0 + c, 1);
            s.uvDimension[c] = s.uv[c].GetPointer() != nullptr ? data.GetChannel(kShaderChannelTexCoord0 + c).dimension : 0;
        }
        return s;
    }

    // Copies bytes because the destination is a raw vertex buffer whose offsets needn't suit the
    // alignment of the value's type.
    inline void Store(uint8_t* at, const void* value, size_t bytes) { std::memcpy(at, value, bytes); }

    // One particle's mesh: vertexBase is the chunk-relative number of its first vertex.
    template<uint32_t kNormalTangentMask, bool kSheet>
    void WriteOneMesh(const ParticleSystemTempMeshData& m, const ParticleSystemTempMeshData::PerMesh& mesh, const MeshSource& src,
                      const Matrix4x4f& transform, const Matrix4x4f& rotation, const Vector3f& pivotOffset, ColorRGBA32 color, float frame,
                      const ParticleSystemTempData& t, uint8_t* out, uint16_t* indices, uint32_t vertexBase)
    {
        uint32_t row = 0, column = 0;
        float blend = 0.0F;
        // The same frame, blend and tile sums as for quads, done once per particle since all its
        // vertices share them.
        if (kSheet)
        {
            const float f = frame * t.totalTiles;
            const int whole = std::max(0, SaturatingFloatToInt<int>(f));
            blend = f - float(whole);
            const uint32_t tilesX = t.tilesX > 0 ? t.tilesX : 1;
            row = uint32_t(whole) / tilesX;
            column = uint32_t(whole) % tilesX;
        }
        const ColorRGBA32 white(255, 255, 255, 255);
        for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        {
            uint8_t* vertex = out + size_t(v) * m.vertexStride;
            const Vector3f position = src.position.GetPointer() != nullptr ? src.position[v] : Vector3f::zero;
            const Vector3f p = transform.MultiplyPoint3(position + pivotOffset);
            Store(vertex, &p, sizeof(p));
            if (kNormalTangentMask & 2)
            {
                // Normals and tangents take the matrix without size or translation, so particle
                // size doesn't change their length. A missing source channel gives zero vectors,
                // which keeps the vertex layout filled.
                const Vector3f normal = rotation.MultiplyVector3(src.normal.GetPointer() != nullptr ? src.normal[v] : Vector3f::zero);
                Store(vertex + m.normalOffset, &normal, sizeof(normal));
            }
            const ColorRGBA32 c = color * (src.color.GetPointer() != nullptr ? src.color[v] : white);
            Store(vertex + m.colorOffset, &c, sizeof(c));
            for (int ch = 0; ch < m.uvChannelCount; ++ch)
            {
                float uv[4] = { 0.0F, 0.0F, 0.0F, 0.0F };
                // Components the source lacks stay zero, so the store below can write the full
                // output dimension. uv and the channel arrays have four entries, which bounds both
                // outputUVDimension and uvChannelCount.
                for (int e = 0; e < src.uvDimension[ch] && e < 4; ++e)
                    uv[e] = (&src.uv[ch][v])[e];
                if (kSheet && (t.uvChannelMask & (1u << ch)))
                {
                    // Shrinks the mesh's own UVs into the tile. On a 4 x 2 sheet at frame 5, the
                    // point (0.5, 0.5) becomes (0.25 + 0.125, 0 + 0.25) = (0.375, 0.25). The blend
                    // is stored only where the output has a third component.
                    uv[0] = float(column) * t.invTilesX + uv[0] * t.invTilesX;
                    uv[1] = (1.0F - t.invTilesY) - float(row) * t.invTilesY + uv[1] * t.invTilesY;
                    if (m.outputUVDimension[ch] >= 3)
                        uv[2] = blend;
                }
                Store(vertex + m.uvOffset[ch], uv, sizeof(float) * m.outputUVDimension[ch]);
            }
            if (kNormalTangentMask & 0x80)
            {
                const Vector4f tangent = src.tangent.GetPointer() != nullptr ? src.tangent[v] : Vector4f(0.0F, 0.0F, 0.0F, 0.0F);
                const Vector3f xyz = rotation.MultiplyVector3(Vector3f(tangent.x, tangent.y, tangent.z));
                // w carries the tangent's handedness, not a direction, so it passes through
                // unrotated.
                const float t4[4] = { xyz.x, xyz.y, xyz.z, tangent.w };
                Store(vertex + m.tangentOffset, t4, sizeof(t4));
            }
        }
        // Indices are shifted to the particle's place within its chunk. They are 16 bits wide, so
        // a chunk must not span more than 65536 vertices or they would wrap.
        for (uint32_t k = 0; k < mesh.indexCount; ++k)
            indices[k] = uint16_t(mesh.indices[k] + vertexBase);
    }

    typedef void (*MeshWriter)(const ParticleSystemTempMeshData&, const ParticleSystemTempMeshData::PerMesh&, const MeshSource&,
                               const Matrix4x4f&, const Matrix4x4f&, const Vector3f&, ColorRGBA32, float, const ParticleSystemTempData&,
                               uint8_t*, uint16_t*, uint32_t);

    // Tangents are supported only together with normals: 0x80 alone falls to the default like any
    // other mask. The null result must be checked before use, as WriteMeshParticles does.
    MeshWriter PickMeshWriter(uint32_t mask, bool sheet)
    {
        switch (mask)
        {
            case 0: return sheet ? &WriteOneMesh<0, true> : &WriteOneMesh<0, false>;
            case 2: return sheet ? &WriteOneMesh<2, true> : &WriteOneMesh<2, false>;
            case 0x82: return sheet ? &WriteOneMesh<0x82, true> : &WriteOneMesh<0x82, false>;
            default: return nullptr;
        }
    }

    // Uses three Euler angles when they are present, otherwise one angle about the particle's
    // axis. Unlike the quad writers, it doesn't negate the angles.
    Quaternionf ParticleRotation(const ParticleSystemParticles& ps, size_t i)
    {
        if (ps.uses3DRotation && ps.rotation[0].size() == ps.array_size())
            return EulerToQuaternion(Vector3f(ps.rotation[0][i], ps.rotation[1][i], ps.rotation[2][i]), math::RotationOrder(4));
        const float theta = ps.rotation[2].size() == ps.array_size() ? ps.rotation[2][i] : 0.0F;
        // The y axis is the fallback when no axes are stored or the stored one is too short to
        // normalise. The formula below needs a unit axis to give a unit quaternion.
        Vector3f axis(0.0F, 1.0F, 0.0F);
        if (ps.axisOfRotation.size() == ps.array_size())
        {
            const Vector3f a = ps.axisOfRotation.xyz(i);
            const float length = Magnitude(a);
            if (length > Vector3f::epsilon)
                axis = a / length;
        }
        // Half-angle form: a turn of 180 degrees about y gives s = 1 and a cosine of 0, so the
        // quaternion is (0, 1, 0, 0).
        const float s = std::sin(theta * 0.5F);
        return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(theta * 0.5F));
    }
}

bool WriteMeshParticles(const ParticleSystemTempData& temp, const ParticleSystemTempMeshData& m, const ParticleSystemParticles& ps,
                        const ParticleSystemParticlesTempData& perDraw, const Vector3f& pivot, uint8_t* vertices, uint16_t* indices)
{
    // Having nothing to draw counts as success; false is returned only for an unsupported channel
    // mask.
    if (m.meshCount == 0 || m.chunkCount == 0)
        return true;
    const bool sheet = temp.uvChannelMask != 0 && perDraw.sheetFrames != nullptr;
    MeshWriter writer = PickMeshWriter(m.normalTangentMask, sheet);
    if (writer == nullptr)
    {
        ErrorString("Invalid normalTangentMask");
        return false;
    }
    // Channels are looked up once per mesh, not once per particle. The array is fixed, so
    // meshCount must not exceed kMaxMeshes.
    MeshSource sources[ParticleSystemTempMeshData::kMaxMeshes];
    for (int j = 0; j < m.meshCount; ++j)
        sources[j] = SourceOf(*m.meshes[j].sharedMeshData);
    // The last chunk's boundary is the end of all particles to write. If either the per-draw or
    // the particle arrays are shorter, nothing is written at all.
    const size_t end = size_t(m.chunkFirstParticle[m.chunkCount - 1]);
    if (perDraw.count < end || ps.array_size() < end)
        return true;
    // Each chunk's particles write into the room its boundaries give it. The
    // sort runs after the boundaries were walked, so with several meshes a
    // chunk's particles may have other meshes than the walk counted: one
    // that would overflow its chunk is left out, and index slots left over
    // get degenerate triangles on the chunk's first vertex.
    size_t first = 0;
    for (int k = 0; k < m.chunkCount; ++k)
    {
        // Despite their names, the chunk arrays hold end positions: chunk k runs from entry k - 1
        // to entry k, and chunk 0 starts at zero. Vertex entries 100 and 180 give chunk 1 the
        // vertices 100 to 179.
        const uint64_t vertexBegin = k > 0 ? uint64_t(m.chunkVertexStart[k - 1]) : 0;
        const uint64_t indexBegin = k > 0 ? uint64_t(m.chunkIndexStart[k - 1]) : 0;
        const uint64_t vertexEnd = uint64_t(m.chunkVertexStart[k]), indexEnd = uint64_t(m.chunkIndexStart[k]);
        const size_t last = std::min(end, size_t(std::max(0, m.chunkFirstParticle[k])));
        uint64_t vertexTotal = vertexBegin, indexTotal = indexBegin;
        for (size_t i = first; i < last; ++i)
        {
            const int j = m.meshCount > 1 ? ChooseParticleMesh(ps.randomSeed[i], m.meshCount) : 0;
            const ParticleSystemTempMeshData::PerMesh& mesh = m.meshes[j];
            // Skips just this particle, so a later one with a smaller mesh may still fit. With 90
            // vertices used of 100, a mesh of 24 is passed over but one of 8 is written.
            if (vertexTotal + mesh.vertexCount > vertexEnd || indexTotal + mesh.indexCount > indexEnd)
                continue;
            const float sx = perDraw.sizeX[i], sy = perDraw.sizeY[i], sz = perDraw.sizeZ[i];
            // The pivot's axes are remapped for meshes: its z moves the mesh along negative y and
            // its y along z.
            const Vector3f pivotOffset(pivot.x * sx, -pivot.z * sy, pivot.y * sz);
            const Quaternionf q = ParticleRotation(ps, i);
            Matrix4x4f rotation;
            rotation.SetTR(Vector3f::zero, q);
            Matrix4x4f transform;
            transform.SetTR(ps.position.xyz(i), q);
            // Size goes into transform only, after rotation was built separately, so that normals
            // and tangents are turned but not stretched.
            ScaleMatrix(transform, Vector3f(sx, sy, sz));
            if (temp.worldSpace)
                transform.Scale(temp.particleScale);
            const float frame = sheet ? perDraw.sheetFrames[i] : 0.0F;
            // Output positions count from the start of the buffers, but the last argument counts
            // from the start of the chunk, because the indices are relative to it.
            writer(m, mesh, sources[j], transform, rotation, pivotOffset, perDraw.colors[i], frame, temp,
                   vertices + vertexTotal * m.vertexStride, indices + indexTotal, uint32_t(vertexTotal - vertexBegin));
            vertexTotal += mesh.vertexCount;
            indexTotal += mesh.indexCount;
        }
        for (; indexTotal < indexEnd; ++indexTotal)
            indices[indexTotal] = 0;
        // Never moves backwards, so a boundary lower than an earlier one can't make particles be
        // written twice. With boundaries 10, 5 and 20, the second chunk gets no particles and the
        // third takes 10 to 19.
        first = std::max(first, last);
    }
    return true;
}
