// The stored forms of the collision, trigger and sub-emitter modules read from
// damaged bytes, made consistent and run once: the collision module over 64
// particles against a world of analytic planes and spheres (every quality and
// type the bytes choose, in local and world simulation), the trigger module
// with the inside bits of the last step, the sub-emitter module's references.
//
// First byte: bits 0-1 the module (0 collision, 1 trigger, 2 sub-emitters;
// 3 collision again); bit 2 the safe reader against the module's own tree;
// bit 3 the other byte order; bits 4-5 the version the tree claims (0: the
// current one); bit 6 world simulation; bit 7 half the ray budget. The rest
// is the module's bytes. Whatever they hold, no read leaves the bytes, the
// limits hold after the check, the query gets room for every ray and the
// particle count never grows.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/TriggerModule.h"
#include "Runtime/ParticleSystem/ParticleCollisionTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzRecordReading.h"

namespace
{
    const size_t kParticles = 64;

    void Check(bool ok)
    {
        if (!ok)
            abort();
    }

    struct Particles
    {
        explicit Particles(bool world)
        {
            readOnly.moveWithTransform = !world;
            p.array_resize(kParticles);
            for (size_t i = 0; i < kParticles; ++i)
            {
                const float f = float(i) / float(kParticles - 1);
                p.position.assign(i, Vector3f(f * 4.0F - 2.0F, 1.0F - 2.0F * f, f));
                p.velocity.assign(i, Vector3f(f - 0.5F, -3.0F * f, 0.0F));
                p.animatedVelocity.assign(i, Vector3f(0.0F, -f, 0.0F));
                p.size[0][i] = 0.05F + f;
                p.rotation[2][i] = 0.0F;
                p.color[i] = ColorRGBA32(255, 255, 255, 255);
                p.randomSeed[i] = uint32_t(i) * 747796405u + 1u;
                p.agePercent[i] = 100.0F * f;
                p.invStartLifetime[i] = 0.5F;
            }
            state.localToWorld.SetTranslate(Vector3f(0.5F, 0.25F, 0.0F));
            state.worldToLocal.SetTranslate(Vector3f(-0.5F, -0.25F, 0.0F));
        }
        ParticleSystemParticles p;
        ParticleSystemReadOnlyState readOnly;
        ParticleSystemState state;
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 1)
        return 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    const int mode = data[0];
    const bool safe = (mode & 4) != 0, swap = (mode & 8) != 0;
    const int version = (mode >> 4) & 3;
    Particles s((mode & 64) != 0);
    switch (mode & 3)
    {
        case 1:
        {
            TriggerModule m;
            FuzzReadRecord(m, bytes, safe, swap);
            m.CheckConsistency();
            Check(m.radiusScale >= 0.01F);
            // Some particles were inside last step: none of the references
            // resolve here, so those with a bit set leave.
            s.p.SetUsesTriggerEvents(true);
            for (size_t i = 0; i < kParticles; i += 3)
                s.p.triggerEvents.particleBits.set_(i);
            m.Update(s.readOnly, s.state, s.p, 0, 0.02F);
            for (uint32_t index : s.p.triggerEvents.lists[TriggerEvents::kExit])
                Check(index < kParticles);
            break;
        }
        case 2:
        {
            SubModule m;
            FuzzReadRecord(m, bytes, safe, swap);
            ParticleSystem* out[6];
            Check(m.GetSubEmitterPtrs(out) == 0);
            Check(m.GetSubEmitterPtrsBirth(out) == 0 && m.GetSubEmitterPtrsCollision(out) == 0 && m.GetSubEmitterPtrsDeath(out) == 0);
            m.Update(s.readOnly, s.state, s.p, 0, kParticles, 0.02F);
            break;
        }
        default:
        {
            CollisionModule m;
            FuzzReadRecord(m, bytes, safe, swap, nullptr, version);
            m.CheckConsistency();
            Check(m.m_Dampen.GetScalar() >= 0.0F && m.m_Dampen.GetScalar() <= 1.0F);
            Check(m.m_Bounce.GetScalar() >= 0.0F && m.m_Bounce.GetScalar() <= 2.0F);
            Check(m.m_EnergyLossOnCollision.GetScalar() >= 0.0F && m.m_EnergyLossOnCollision.GetScalar() <= 1.0F);
            Check(m.maxKillSpeed >= 0.0F && m.minKillSpeed <= m.maxKillSpeed);
            Check(m.radiusScale >= 0.01F && m.voxelSize >= CollisionModule::kMinVoxelSize && m.maxCollisionShapes >= 0);
            AnalyticRaycast world;
            world.AddPlane(Vector3f(0.0F, -1.0F, 0.0F), Vector3f(0.0F, 1.0F, 0.0F), 3, 4);
            world.AddSphere(Vector3f(1.0F, 0.0F, 0.0F), 0.5F, 5, 6);
            s.state.rayBudget = (mode & 128) != 0 ? int(kParticles / 2) : int(kParticles);
            m.Allocate(s.readOnly, s.state);
            m.Cache(s.readOnly, s.state);
            // Two steps: the second reads the plane cache the first filled.
            for (int step = 0; step < 2; ++step)
                m.Update(s.readOnly, s.state, s.p, 0, 0.02F);
            CollisionModule::FreeCache(s.state);
            Check(s.p.array_size() <= kParticles);
            for (size_t b = 0; b < world.batches.size(); ++b)
                Check(world.roomGiven[b] >= world.batches[b].size());
            break;
        }
    }
    return 0;
}
