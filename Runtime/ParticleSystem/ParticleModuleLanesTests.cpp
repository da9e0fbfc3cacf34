// The lifetime modules' four-lane loops against their per-particle loops:
// each module runs once over a whole set (groups of four, then the rest one
// by one) and once particle by particle (every call a range of one, which
// takes the per-particle loop alone), over a table of curves in every mode,
// spaces, options and particle counts around the group and block sizes.
// Every channel the modules write must come out bit for bit the same.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"
#include "Runtime/Terrain/WindZone.h"

namespace
{
    // Zero covers the empty range, 1 and 3 never fill a group, 4 is exactly one group and 5 is a
    // group plus one left over. 255 ends with three left over (63 groups and 3), 256 with none and
    // 257 with one.
    const size_t kCounts[] = {0, 1, 3, 4, 5, 255, 256, 257, 1000};

    // Particles of every age (some on a middle key's time, some past the
    // end), speeds from rest to fast in all directions, spins and seeds.
    // Particle k gets the values of particle first + k of a whole set.
    void Fill(ParticleSet& s, size_t first = 0)
    {
        // The optional channels are switched on before the loop, because the loop writes into them
        // by index.
        ParticleSystemParticles& p = s.particles;
        p.SetUsesRotationalSpeed();
        p.SetUses3DRotation();
        p.SetUsesInitialVelocity();
        for (size_t k = 0; k < s.size(); ++k)
        {
            // Every per-particle value below depends on i alone, never on k or the size of the
            // set. That lets a set of one filled with first = 256 hold the same particle as index
            // 256 of a large set, which the closed form test relies on.
            const size_t i = first + k;
            // f climbs from 0 to 1 in steps of 1/96 and starts over after 97 particles. g jumps
            // about between -0.5 and 0.5 with a period of 31, so the two don't move in step and
            // neighbours in a group of four differ.
            const float f = float(i % 97) / 96.0F;
            const float g = float((i * 7) % 31) / 30.0F - 0.5F;
            p.position.assign(k, Vector3f(g * 8.0F, f * 6.0F - 1.0F, (i % 5 == 0) ? 0.0F : -g * 3.0F));
            // Every eleventh particle is at rest, so a zero speed turns up in different lanes of a
            // group as well as among the leftovers.
            p.velocity.assign(k, i % 11 == 0 ? Vector3f::zero : Vector3f(g * 9.0F, 4.0F - f * 8.0F, f * 2.5F));
            p.animatedVelocity.assign(k, Vector3f(f - 0.5F, g, 0.25F * g));
            p.initialVelocity.assign(k, Vector3f(1.0F + g, -f, 2.0F * g));
            for (int a = 0; a < 3; ++a)
            {
                // Axis 0 gets a zero that takes the sign of g, so negative zeros are among the
                // inputs too, and SameBits tells them from positive ones.
                p.rotationalSpeed[a][k] = float(a) * g;
                p.rotation[a][k] = 0.5F * g;
            }
            // 40 percent is the time 0.4 of the middle key in SetThreeKeys, and 100.5 lies past
            // the last key. The test for 13 comes first, so particles 0 and 221 (13 times 17) get
            // 40, while particle 17 gets 100.5.
            p.agePercent[k] = i % 13 == 0 ? 40.0F : (i % 17 == 0 ? 100.5F : f * 100.0F);
            // Stays between 0.25 and 1.25, so it is never zero.
            p.invStartLifetime[k] = 0.25F + f;
            // The unsigned product wraps around by definition, and the odd factor keeps the seeds
            // of different particles different.
            p.randomSeed[k] = uint32_t(i) * 2654435761u + 12345u;
        }
        // These belong to the whole set and are fixed, not worked out from the particles. Bounds
        // measured from the positions would differ between a full set and a set of one, and the
        // two runs would then start from different inputs.
        s.state.emitterVelocity = Vector3f(1.5F, -0.5F, 2.0F);
        s.state.bounds = MinMaxAABB(Vector3f(-10.0F, -10.0F, -10.0F), Vector3f(10.0F, 10.0F, 10.0F));
    }

    void SetThreeKeys(AnimationCurve& curve, float scale)
    {
        // Only the values follow scale; the slopes at the two ends stay at 1 and -1. With scale 0
        // all three keys are zero, yet the curve still bends between them.
        const AnimationCurve::Keyframe keys[3] = {AnimationCurve::Keyframe(0.0F, 0.0F, 1.0F, 1.0F),
                                                  AnimationCurve::Keyframe(0.4F, scale, 0.0F, 0.0F),
                                                  AnimationCurve::Keyframe(1.0F, 0.25F * scale, -1.0F, -1.0F)};
        curve.Assign(keys, keys + 3);
    }
    void SetFourKeys(AnimationCurve& curve)
    {
        // Has three segments where SetThreeKeys has two, and its values change sign between the
        // middle keys.
        const AnimationCurve::Keyframe keys[4] = {AnimationCurve::Keyframe(0.0F, 0.0F), AnimationCurve::Keyframe(0.3F, 1.0F),
                                                  AnimationCurve::Keyframe(0.6F, -1.0F), AnimationCurve::Keyframe(1.0F, 0.5F)};
        curve.Assign(keys, keys + 4);
    }

    // One curve form of the table: k picks it, axis varies it a little.
    struct CurveCase
    {
        // Goes into the failure messages, so it should tell the case apart from the others.
        const char* name;
        // Each entry sets its keys and scalar first and calls SetState last; keep that order in
        // new entries. What an entry leaves alone keeps the value of a newly built curve, so make
        // is meant for a fresh module.
        std::function<void(MinMaxCurve&, int axis)> make;
    };
    const std::vector<CurveCase>& CurveCases()
    {
        // Built on the first call and shared afterwards. The tests pick entries by position: 0 is
        // the scalar, 2 the curve, 4 the two curves and 6 the four keys. Add new entries at the
        // end, or those picks silently change. The scalar entry gives 2.5, 1.5 and 0.5 for axes 0,
        // 1 and 2.
        static const std::vector<CurveCase> cases = {
            {"scalar", [](MinMaxCurve& c, int axis) { c.SetScalar(2.5F - float(axis)); c.SetState(kMMCScalar); }},
            {"scalar zero", [](MinMaxCurve& c, int) { c.SetScalar(0.0F); c.SetState(kMMCScalar); }},
            {"curve",
             [](MinMaxCurve& c, int axis) {
                 SetThreeKeys(c.GetMaxCurve(), 1.0F + float(axis));
                 c.SetScalar(3.0F);
                 c.SetState(kMMCCurve);
             }},
            {"flat curve",
             [](MinMaxCurve& c, int axis) {
                 // No keys are assigned here, so the curve is the one a new MinMaxCurve starts
                 // with, and only the scalar changes with the axis.
                 c.SetScalar(1.5F + float(axis));
                 c.SetState(kMMCCurve);
             }},
            {"two curves",
             [](MinMaxCurve& c, int axis) {
                 SetThreeKeys(c.GetMaxCurve(), 2.0F);
                 // The middle key of the lower curve is -1, 0 or 1 for axes 0, 1 and 2, against 2
                 // for the upper one.
                 SetThreeKeys(c.GetMinCurve(), -1.0F + float(axis));
                 c.SetScalar(1.25F);
                 c.SetState(kMMCTwoCurves);
             }},
            {"two constants",
             [](MinMaxCurve& c, int axis) {
                 c.SetScalar(4.0F);
                 // The lower constant is 0, 0.25 or 0.5 by axis. The call is handed both the curve
                 // and its polynomial form.
                 SetPolynomialCurveToValue(c.GetMinCurve(), c.polyCurves.min, 0.25F * float(axis));
                 c.SetState(kMMCTwoConstants);
             }},
            {"four keys (slow)",
             [](MinMaxCurve& c, int) {
                 SetFourKeys(c.GetMaxCurve());
                 c.SetScalar(2.0F);
                 c.SetState(kMMCCurve);
             }},
        };
        return cases;
    }

    bool SameBits(float a, float b)
    {
        // Two NaNs count as equal whatever their payload bits. Otherwise the bits decide, so 0.0
        // and -0.0 differ here although == would call them equal.
        if (std::isnan(a) || std::isnan(b))
            return std::isnan(a) && std::isnan(b);
        uint32_t ia, ib;
        // Copying the bytes is the defined way to read a float's bits; a pointer cast would break
        // the aliasing rules.
        std::memcpy(&ia, &a, 4);
        std::memcpy(&ib, &b, 4);
        return ia == ib;
    }

    // Particle i of a against particle j of b, for every i of a from j = i − offset.
    void ExpectSameChannels(const ParticleSystemParticles& a, const ParticleSystemParticles& b, const std::string& what, size_t offset = 0)
    {
        // Only the channels listed here are compared. A module that starts to write another
        // channel needs a row for it, or a difference there goes unnoticed.
        const struct
        {
            const char* name;
            const ParticleSystemFloatArray *x, *y;
        } channels[] = {
            {"position.x", &a.position.x, &b.position.x},
            {"position.y", &a.position.y, &b.position.y},
            {"position.z", &a.position.z, &b.position.z},
            {"rotation[0]", &a.rotation[0], &b.rotation[0]},
            {"rotation[1]", &a.rotation[1], &b.rotation[1]},
            {"rotation[2]", &a.rotation[2], &b.rotation[2]},
            {"velocity.x", &a.velocity.x, &b.velocity.x},
            {"velocity.y", &a.velocity.y, &b.velocity.y},
            {"velocity.z", &a.velocity.z, &b.velocity.z},
            {"animatedVelocity.x", &a.animatedVelocity.x, &b.animatedVelocity.x},
            {"animatedVelocity.y", &a.animatedVelocity.y, &b.animatedVelocity.y},
            {"animatedVelocity.z", &a.animatedVelocity.z, &b.animatedVelocity.z},
            {"rotationalSpeed[0]", &a.rotationalSpeed[0], &b.rotationalSpeed[0]},
            {"rotationalSpeed[1]", &a.rotationalSpeed[1], &b.rotationalSpeed[1]},
            {"rotationalSpeed[2]", &a.rotationalSpeed[2], &b.rotationalSpeed[2]},
        };
        for (const auto& c : channels)
        {
            // Counted per channel, so one bad channel stops after three messages and can't hide
            // the others. The loop runs over the length of b, so a must hold at least offset +
            // b.array_size() particles.
            int failures = 0;
            for (size_t j = 0; j < b.array_size() && failures < 3; ++j)
                if (!SameBits((*c.x)[j + offset], (*c.y)[j]))
                {
                    ++failures;
                    ADD_FAILURE() << what << ": " << c.name << "[" << j + offset << "] " << (*c.x)[j + offset] << " in groups against "
                                  << (*c.y)[j] << " one by one";
                }
        }
    }

    // run(set, from, to) over the whole range against one particle a call.
    void ExpectGroupsEqualOneByOne(const std::string& what, const std::function<void(ParticleSet&, size_t, size_t)>& run,
                                   const std::function<void(ParticleSet&)>& prepare = nullptr)
    {
        for (size_t n : kCounts)
        {
            // Both sets are built anew for each count, so nothing a module wrote for one count
            // reaches the next.
            ParticleSet whole(n), single(n);
            Fill(whole);
            Fill(single);
            // The default nullptr makes an empty std::function, which tests false and must not be
            // called. Preparation follows Fill, so it can replace state that Fill has set.
            if (prepare)
            {
                prepare(whole);
                prepare(single);
            }
            // For n = 5 this is one call over 0 to 5, a group and one leftover, against five calls
            // of one particle below. For n = 0 the module still gets the empty range here, while
            // the loop below makes no call.
            run(whole, 0, n);
            for (size_t i = 0; i < n; ++i)
                run(single, i, i + 1);
            ExpectSameChannels(whole.particles, single.particles, what + ", " + std::to_string(n) + " particles");
        }
    }

    // Identity, or a turn with a scale, for the spaces tests.
    Matrix4x4f TurnedAndScaled()
    {
        // Always returns the same matrix: a quarter turn about y with scale 1.5 in x and z and
        // 0.75 in y, moved by 3 along x. The uneven scale means that the transpose can't stand in
        // for the inverse.
        Matrix4x4f m = Matrix4x4f::identity;
        m[0] = 0.0F;
        m[2] = -1.5F;
        m[8] = 1.5F;
        m[10] = 0.0F;
        m[5] = 0.75F;
        m[12] = 3.0F;
        return m;
    }

    void SetSpace(ParticleSet& s, bool moveWithTransform)
    {
        // Only this flag varies between calls; both matrices are set in either case.
        s.readOnly.moveWithTransform = moveWithTransform;
        s.state.localToWorld = TurnedAndScaled();
        Matrix4x4f inverse;
        // The determinant of the turned and scaled part is 1.5 · 1.5 · 0.75 = 1.6875, so an
        // inverse exists. Deriving it here keeps the two matrices in agreement if TurnedAndScaled
        // changes.
        InvertMatrix4x4_Full(s.state.localToWorld.GetPtr(), inverse.GetPtr());
        s.state.worldToLocal = inverse;
    }
}

TEST(ParticleModuleLanes, VelocityAndForceGroupsEqualOneByOne)
{
    for (const CurveCase& cx : CurveCases())
        for (const CurveCase& cy : {CurveCases()[0], CurveCases()[2], CurveCases()[4], CurveCases()[6]})
            for (int space = 0; space < 3; ++space)
            {
                // New modules for each combination, since make doesn't reset what an earlier case
                // left in a curve.
                VelocityModule velocity;
                ForceModule force;
                // The y axis of velocity and the z axis of force take the second case, so curve
                // modes are mixed within one module and the odd one out sits on a different axis
                // in each.
                cx.make(velocity.x, 0);
                cy.make(velocity.y, 1);
                cx.make(velocity.z, 2);
                cx.make(force.x, 2);
                cx.make(force.y, 0);
                cy.make(force.z, 1);
                // Space 0 has both this flag and moveWithTransform off, space 1 has only
                // moveWithTransform on, and space 2 has both on.
                velocity.inWorldSpace = force.inWorldSpace = space == 2;
                const std::string what = std::string(cx.name) + " / " + cy.name + ", space " + std::to_string(space);
                ExpectGroupsEqualOneByOne(
                    "velocity " + what, [&](ParticleSet& s, size_t from, size_t to) { velocity.Update(s.readOnly, s.state, s.particles, from, to); },
                    [&](ParticleSet& s) { SetSpace(s, space != 0); });
                ExpectGroupsEqualOneByOne(
                    "force " + what,
                    [&](ParticleSet& s, size_t from, size_t to) { force.Update(s.readOnly, s.state, s.particles, from, to, 0.02F); },
                    [&](ParticleSet& s) { SetSpace(s, space != 0); });
            }
}

TEST(ParticleModuleLanes, RotationGroupsEqualOneByOne)
{
    for (const CurveCase& c : CurveCases())
        for (bool separate : {false, true})
            for (float direction : {0.0F, 0.5F, 1.0F})
            {
                RotationModule rotation;
                RotationBySpeedModule bySpeed;
                // The axis numbers are dealt out differently to the two modules, so the same curve
                // case gives them different values on matching axes.
                c.make(rotation.curves.curve, 0);
                c.make(rotation.curves.x, 1);
                c.make(rotation.curves.y, 2);
                c.make(bySpeed.curves.curve, 2);
                c.make(bySpeed.curves.x, 0);
                c.make(bySpeed.curves.y, 1);
                rotation.separateAxes = bySpeed.separateAxes = separate;
                // The velocities from Fill run from 0 to roughly 6.5, so particles at rest fall
                // below the range and faster ones spread across it.
                bySpeed.range = Vector2f(1.0F, 7.0F);
                const std::string what = std::string(c.name) + (separate ? ", separate axes" : "") + ", direction " + std::to_string(direction);
                ExpectGroupsEqualOneByOne("rotation " + what, [&](ParticleSet& s, size_t from, size_t to) {
                    rotation.Update(s.readOnly, s.state, s.particles, direction, from, to);
                });
                ExpectGroupsEqualOneByOne("rotation by speed " + what, [&](ParticleSet& s, size_t from, size_t to) {
                    bySpeed.Update(s.readOnly, s.state, s.particles, direction, from, to);
                });
            }
}

TEST(ParticleModuleLanes, LimitAndInheritGroupsEqualOneByOne)
{
    for (const CurveCase& c : CurveCases())
    {
        for (float dampen : {0.0F, 0.5F, 1.0F})
            for (bool separate : {false, true})
            {
                ClampVelocityModule limit;
                // The single magnitude and the three axis limits are all filled in, so either
                // setting of separateAxis finds its curves ready.
                c.make(limit.magnitude, 0);
                c.make(limit.x, 0);
                c.make(limit.y, 1);
                c.make(limit.z, 2);
                limit.dampen = dampen;
                limit.separateAxis = separate;
                ExpectGroupsEqualOneByOne(std::string("limit ") + c.name + ", dampen " + std::to_string(dampen) + (separate ? ", separate" : ""),
                                          [&](ParticleSet& s, size_t from, size_t to) {
                                              limit.Update(s.readOnly, s.state, s.particles, from, to, 0.02F);
                                          });
            }
        // Fill sets an emitter velocity as well as initial velocities per particle, so both are
        // there whichever mode runs.
        for (auto mode : {InheritVelocityModule::kCurrent, InheritVelocityModule::kInitial})
        {
            InheritVelocityModule inherit;
            inherit.m_Mode = mode;
            c.make(inherit.m_Curve, 1);
            ExpectGroupsEqualOneByOne(std::string("inherit ") + c.name + (mode == InheritVelocityModule::kCurrent ? ", current" : ", initial"),
                                      [&](ParticleSet& s, size_t from, size_t to) {
                                          inherit.Update(s.readOnly, s.state, s.particles, from, to);
                                      });
        }
    }
}

TEST(ParticleModuleLanes, WindGroupsEqualOneByOne)
{
    ParticleSystemWindZoneEntry zones[3];
    // The direction has length 1 (0.36 + 0.64). The two spherical zones below have a zero
    // direction instead, and the last one ends in a negative value.
    zones[0] = {Vector3f::zero, Vector3f(0.6F, 0.0F, 0.8F), WindZone::kDirectional, 5.0F, 1.5F};
    zones[1] = {Vector3f(0.0F, 2.0F, 0.0F), Vector3f::zero, WindZone::kSpherical, 6.0F, 2.0F};
    zones[2] = {Vector3f(1.0F, -1.0F, 0.0F), Vector3f::zero, WindZone::kSpherical, 0.5F, -3.0F};
    ExternalForcesModule wind;
    wind.multiplier = 1.25F;
    ExpectGroupsEqualOneByOne(
        "wind", [&](ParticleSet& s, size_t from, size_t to) { wind.Update(s.readOnly, s.state, s.particles, from, to, 0.02F); },
        [&](ParticleSet& s) {
            // The state refers to the local array, which outlives the sets because they are gone
            // when the helper returns. The count must match the size of the array.
            s.state.windCache = zones;
            s.state.windCacheCount = 3;
        });
}

// The closed forms over a whole set against sets of one particle (which
// have no whole group).
TEST(ParticleModuleLanes, ClosedFormGroupsEqualOneByOne)
{
    for (const CurveCase& c : CurveCases())
        for (const CurveCase& other : {CurveCases()[0], CurveCases()[4]})
            for (int space = 0; space < 3; ++space)
            {
                VelocityModule velocity;
                ForceModule force;
                RotationModule rotation;
                c.make(velocity.x, 0);
                other.make(velocity.y, 1);
                c.make(velocity.z, 2);
                other.make(force.x, 2);
                c.make(force.y, 0);
                c.make(force.z, 1);
                c.make(rotation.curves.curve, 0);
                other.make(rotation.curves.x, 1);
                c.make(rotation.curves.y, 2);
                // Separate axes are tied to space 1 instead of getting a loop of their own, which
                // keeps the number of combinations down.
                rotation.separateAxes = space == 1;
                velocity.inWorldSpace = force.inWorldSpace = space == 2;
                // UpdateProcedural takes no range, so one particle at a time has to mean a set of
                // one. The same lambda serves both sides, so the space and the order of velocity,
                // force and rotation are identical, and the comparison sees their combined result.
                auto run = [&](ParticleSet& s) {
                    SetSpace(s, space != 0);
                    velocity.UpdateProcedural(s.readOnly, s.state, s.particles);
                    force.UpdateProcedural(s.readOnly, s.state, s.particles);
                    rotation.UpdateProcedural(s.state, s.particles, 0.5F);
                };
                for (size_t n : kCounts)
                {
                    ParticleSet whole(n);
                    Fill(whole);
                    run(whole);
                    for (size_t i = 0; i < n; ++i)
                    {
                        ParticleSet one(1);
                        // Passing i makes this single particle a copy of particle i in the whole
                        // set, and the same i as offset below lines up index 0 here with index i
                        // there.
                        Fill(one, i);
                        run(one);
                        ExpectSameChannels(whole.particles, one.particles,
                                           std::string("closed form ") + c.name + " / " + other.name + ", space " + std::to_string(space), i);
                    }
                }
            }
}

TEST(ParticleModuleLanes, BlocksCoverTheRangeInOrder)
{
    for (size_t n : kCounts)
        for (size_t from : {size_t(0), size_t(3)})
        {
            // Blocks are collected first and checked afterwards, in the order they were handed
            // out. A start of 3 checks ranges that don't begin on a multiple of four.
            std::vector<std::pair<size_t, size_t>> blocks;
            ParticleLanes::ForEachModuleBlock(from, from + n, [&](size_t a, size_t b) { blocks.emplace_back(a, b); });
            // Holds where the next block has to begin. A gap, an overlap or a swapped pair makes
            // the first check in the loop fail.
            size_t next = from;
            for (const auto& b : blocks)
            {
                EXPECT_EQ(next, b.first);
                // Rules out empty blocks, so with n = 0 no block may be handed out at all.
                EXPECT_LT(b.first, b.second);
                EXPECT_LE(b.second - b.first, ParticleLanes::kModuleBlock);
                next = b.second;
            }
            // Catches a missing tail, which the checks inside the loop can't see. For from = 3 and
            // n = 257 the last block has to end at 260.
            EXPECT_EQ(from + n, next);
        }
}
