// The stored forms of the modules that move and change particles over their
// lives, read from damaged bytes, made consistent and used once: velocity,
// force, limit and inherited velocity, external forces, colour, size and
// rotation over lifetime and by speed, and the texture sheet. Each runs one
// update over eight particles (ages 0 to 100 %, speeds 0 to large) in local
// and world simulation.
//
// First byte: bits 0-3 the module (0 velocity, 1 force, 2 limit, 3 inherit,
// 4 external forces, 5 colour, 6 colour by speed, 7 size, 8 size by speed,
// 9 rotation, 10 rotation by speed, 11 sheet; larger values wrap); bit 4 the
// safe reader against the module's own tree; bit 5 the other byte order;
// bit 6 world simulation. The rest is the module's bytes. Whatever they hold,
// no read leaves the bytes, the limits hold after the check, and the sheet's
// positions stay in [0, 1] or the sheet reports no frames.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzRecordReading.h"

namespace
{
    // The ramp in Particles divides by kParticles - 1, so this must stay at least 2. The three
    // size arrays also list eight ones by hand: a larger count would leave the extra entries at 0,
    // a smaller one would not compile.
    const size_t kParticles = 8;

    // Takes the reader choice from the same byte that picks the module. Mode 0x57, for example, is
    // the size module (7) through the safe reader (16) in world simulation (64), with the byte
    // order left alone (32 is clear).
    template<class T>
    void Read(T& value, dynamic_array<uint8_t>& bytes, int mode)
    {
        FuzzReadRecord(value, bytes, (mode & 16) != 0, (mode & 32) != 0);
    }

    struct Particles
    {
        explicit Particles(bool world)
        {
            // The flag is the inverse of the mode bit: set means local simulation.
            readOnly.moveWithTransform = !world;
            // The loop below writes the initial velocity, the rotational speed and all three axes
            // of rotation and size, so those channels are switched on first, ahead of the resize.
            p.SetUsesRotationalSpeed();
            p.SetUses3DRotation();
            p.SetUses3DSize();
            p.SetUsesInitialVelocity();
            p.array_resize(kParticles);
            for (size_t i = 0; i < kParticles; ++i)
            {
                // Both ends are reached: particle 0 gets 0 and particle 7 gets 1, so the ages
                // include exactly 0 and 100 and the x velocity runs from 0 to 1000.
                const float f = float(i) / float(kParticles - 1);
                p.position.assign(i, Vector3f(f, -f, 2.0F * f));
                p.velocity.assign(i, Vector3f(f * 1e3F, 1.0F, -f));
                p.animatedVelocity.assign(i, Vector3f::zero);
                p.initialVelocity.assign(i, Vector3f(1.0F, 0.0F, 0.0F));
                for (int a = 0; a < 3; ++a)
                {
                    p.rotation[a][i] = 0.0F;
                    p.rotationalSpeed[a][i] = 0.0F;
                    p.size[a][i] = 1.0F;
                }
                p.color[i] = ColorRGBA32(255, 128, 0, 255);
                // The unsigned product wraps by design of the type: particle 6 gets 4486778430 -
                // 2^32 + 1 = 191811135. The factor is odd, so no two particles share a seed, and
                // the + 1 keeps particle 0 from seed 0.
                p.randomSeed[i] = uint32_t(i) * 747796405u + 1u;
                p.agePercent[i] = 100.0F * f;
                p.invStartLifetime[i] = 0.5F;
            }
            // The two matrices must stay inverses of each other; change one translation and the
            // other has to follow.
            state.localToWorld.SetTranslate(Vector3f(1.0F, 2.0F, 3.0F));
            state.worldToLocal.SetTranslate(Vector3f(-1.0F, -2.0F, -3.0F));
            state.emitterVelocity = Vector3f(0.0F, 4.0F, 0.0F);
            state.bounds = MinMaxAABB(Vector3f(-1.0F, -1.0F, -1.0F), Vector3f(1.0F, 1.0F, 1.0F));
        }
        // This body runs before the members are destroyed, so the state is torn down with a null
        // pointer instead of one to the wind case's local array, whose scope has ended by then.
        ~Particles() { state.windCache = nullptr; }
        // These point into this very object, so a copied Particles would still write to the arrays
        // of its source.
        float* sizes[3] = {sizeX, sizeY, sizeZ};
        float sizeX[kParticles] = {1, 1, 1, 1, 1, 1, 1, 1}, sizeY[kParticles] = {1, 1, 1, 1, 1, 1, 1, 1},
              sizeZ[kParticles] = {1, 1, 1, 1, 1, 1, 1, 1};
        ColorRGBA32 colors[kParticles];
        ParticleSystemParticles p;
        ParticleSystemReadOnlyState readOnly;
        ParticleSystemState state;
    };

    // Calls abort directly, so unlike assert it still works when NDEBUG is defined.
    void Check(bool ok)
    {
        if (!ok)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    // Only the mode byte is required; a one-byte input goes on with an empty record.
    if (size < 1)
        return 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    const int mode = data[0];
    Particles s((mode & 64) != 0);
    const size_t n = kParticles;
    // Values 12 to 15 wrap to the first four modules, so 13 runs the force module; default is
    // reached by 11 alone.
    switch ((mode & 15) % 12)
    {
        case 0:
        {
            VelocityModule m;
            Read(m, bytes, mode);
            m.Update(s.readOnly, s.state, s.p, 0, n);
            // Works on the same particles, as the update before it left them.
            m.UpdateProcedural(s.readOnly, s.state, s.p);
            MinMaxAABB box;
            m.CalculateProceduralBounds(box, s.state.worldToLocal, 5.0F);
            break;
        }
        case 1:
        {
            ForceModule m;
            Read(m, bytes, mode);
            m.Update(s.readOnly, s.state, s.p, 0, n, 0.02F);
            m.UpdateProcedural(s.readOnly, s.state, s.p);
            break;
        }
        case 2:
        {
            ClampVelocityModule m;
            Read(m, bytes, mode);
            m.CheckConsistency();
            // Written as positive comparisons, so a NaN in either value aborts too. An infinite
            // magnitude passes, which the loop below allows for.
            Check(m.dampen >= 0.0F && m.dampen <= 1.0F && m.magnitude.GetScalar() >= 0.0F);
            m.Update(s.readOnly, s.state, s.p, 0, n, 0.02F);
            for (size_t i = 0; i < n; ++i)
                Check(std::isfinite(s.p.velocity.x[i]) || !std::isfinite(m.magnitude.GetScalar()));
            break;
        }
        case 3:
        {
            InheritVelocityModule m;
            Read(m, bytes, mode);
            m.CheckConsistency();
            // A NaN fails this comparison, so the consistency check has to have replaced it by
            // now.
            Check(std::fabs(m.m_Curve.GetScalar()) <= 100000.0F);
            m.Update(s.readOnly, s.state, s.p, 0, n);
            break;
        }
        case 4:
        {
            ExternalForcesModule m;
            Read(m, bytes, mode);
            ParticleSystemWindZoneEntry zones[2] = {{Vector3f::zero, Vector3f(0.0F, 0.0F, 1.0F), 0, 1.0F, 1.0F},
                                                    {Vector3f::zero, Vector3f::zero, 1, 0.5F, 2.0F}};
            // The state holds a bare pointer to a local array: Update must run inside this case,
            // and the count must match the array's length.
            s.state.windCache = zones;
            s.state.windCacheCount = 2;
            m.Update(s.readOnly, s.state, s.p, 0, n, 0.02F);
            break;
        }
        case 5:
        {
            ColorModule m;
            Read(m, bytes, mode);
            m.Update(s.p, s.colors);
            break;
        }
        case 6:
        {
            ColorBySpeedModule m;
            Read(m, bytes, mode);
            m.CheckConsistency();
            // The ends must lie about 0.001 apart: 0 to 1 passes, while 1 to 1 aborts because 1 >
            // 0.999. The negated form lets a NaN end through, since the comparison is then false.
            Check(!(m.range.x > m.range.y - 0.001F));
            m.Update(s.p, s.colors);
            break;
        }
        case 7:
        {
            SizeModule m;
            Read(m, bytes, mode);
            m.Update(s.p, s.sizes);
            for (size_t i = 0; i < n; ++i)
                Check(!(s.sizeX[i] < 0.0F));
            break;
        }
        case 8:
        {
            SizeBySpeedModule m;
            Read(m, bytes, mode);
            m.CheckConsistency();
            m.Update(s.p, s.sizes);
            break;
        }
        case 9:
        {
            RotationModule m;
            Read(m, bytes, mode);
            m.Update(s.readOnly, s.state, s.p, 0.5F, 0, n);
            m.UpdateProcedural(s.state, s.p, 0.5F);
            break;
        }
        case 10:
        {
            RotationBySpeedModule m;
            Read(m, bytes, mode);
            m.CheckConsistency();
            // The same gap measured from the lower end: 2 to 2 aborts because 2 < 2.001, and NaN
            // passes again.
            Check(!(m.range.y < m.range.x + 0.001F));
            m.Update(s.readOnly, s.state, s.p, 0.5F, 0, n);
            break;
        }
        default:
        {
            UVModule m;
            Read(m, bytes, mode);
            m.CheckConsistency();
            // With a single row of tiles the row index can only be 0. A NaN cycle count aborts.
            Check(m.animationType >= 0 && m.animationType <= 1 && m.tilesX >= 1 && m.tilesY >= 1 && m.rowIndex >= 0 &&
                  m.rowIndex < m.tilesY && m.cycles >= 1.0F);
            float out[kParticles];
            m.Update(s.p, out);
            for (float f : out)
                Check(!m.HasFrames() || (f >= 0.0F && f <= 1.0F) || std::isnan(f));
            break;
        }
    }
    return 0;
}
