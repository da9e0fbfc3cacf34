// Particle sorting in the storage: by age in both directions, by distance
// with particles behind the camera last, no move when already in order, and
// the trigger bits moving with their particles.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSort.h"

namespace
{
    // Particles with the given ages, at z positions z[i], marked by their x.
    void Fill(ParticleSystemParticles& p, const std::vector<float>& ages, const std::vector<float>& z)
    {
        p.array_resize(ages.size());
        for (size_t i = 0; i < ages.size(); ++i)
        {
            p.agePercent[i] = ages[i];
            // The x coordinate holds the original index, so a test can tell after sorting where a
            // particle came from. These small whole numbers are exact in a float.
            p.position.assign(i, Vector3f(float(i), 0.0F, z[i]));
        }
    }
    std::vector<float> Ages(const ParticleSystemParticles& p)
    {
        return std::vector<float>(p.agePercent.begin(), p.agePercent.end());
    }
    std::vector<float> Marks(const ParticleSystemParticles& p)
    {
        return std::vector<float>(p.position.x.begin(), p.position.x.end());
    }
    // Looking down world +z from the origin.
    Matrix4x4f LookingDownZ()
    {
        Matrix4x4f m;
        m.SetIdentity();
        // Negating z gives points in front of the camera a negative view z: a particle at world z
        // = 5 lands at -5, one at -3 lands at 3 and counts as behind.
        m.Get(2, 2) = -1.0F;
        return m;
    }
}

TEST(ParticleSort, AgeModesOrderOldestOrYoungestInFront)
{
    struct Case { int mode; std::vector<float> expected; };
    // Particles later in the array are drawn over earlier ones, so the one wanted in front comes
    // last: ages 50, 90, 10 become 10, 50, 90 for oldest in front.
    for (const Case& c : { Case{ kParticleSortOldestInFront, { 10, 50, 90 } }, Case{ kParticleSortYoungestInFront, { 90, 50, 10 } } })
    {
        SCOPED_TRACE(c.mode);
        ParticleSystemParticles p;
        Fill(p, { 50, 90, 10 }, { 1, 1, 1 });
        EXPECT_TRUE(Sort(LookingDownZ(), p, c.mode));
        EXPECT_EQ(c.expected, Ages(p));
        EXPECT_FALSE(Sort(LookingDownZ(), p, c.mode)) << "already in order: nothing moves";
        EXPECT_EQ(c.expected, Ages(p));
    }
}

TEST(ParticleSort, DistanceDrawsFarthestFirstAndBehindTheCameraLast)
{
    ParticleSystemParticles p;
    // Marks 2, 0 and 3 lie ahead at z = 20, 5 and 1, while marks 1 and 4 have negative z and lie
    // behind.
    Fill(p, { 1, 2, 3, 4, 5 }, { 5, -3, 20, 1, -1 });
    EXPECT_TRUE(Sort(LookingDownZ(), p, kParticleSortByDistance));
    const std::vector<float> marks = Marks(p);
    EXPECT_EQ((std::vector<float>{ 2, 0, 3 }), std::vector<float>(marks.begin(), marks.begin() + 3));
    std::vector<float> behind(marks.begin() + 3, marks.end());
    std::sort(behind.begin(), behind.end());
    EXPECT_EQ((std::vector<float>{ 1, 4 }), behind) << "behind the camera: last, in any order";
    EXPECT_FALSE(Sort(LookingDownZ(), p, kParticleSortNone));
}

TEST(ParticleSort, ALongPermutationKeepsEveryParticleWithItsTriggerBit)
{
    ParticleSystemParticles p;
    // Switched on before Fill, so the resize there must size the bits as well; the assertion below
    // checks that before a bit is written.
    p.SetUsesTriggerEvents(true);
    std::vector<float> ages, z;
    for (int i = 0; i < 1000; ++i)
    {
        // 7919 and 1000 share no factor, so all 1000 ages differ and only one sorted order is
        // right: i = 1 gives 919, thus 91.9, and i = 2 gives 838, thus 83.8.
        ages.push_back(float((i * 7919) % 1000) * 0.1F);
        z.push_back(1.0F);
    }
    Fill(p, ages, z);
    ASSERT_GE(p.triggerEvents.particleBits.size(), ages.size());
    for (size_t i = 0; i < ages.size(); ++i)
        if ((i % 3) == 0)
            p.triggerEvents.particleBits.set_(i);
        else
            p.triggerEvents.particleBits.reset_(i);
    EXPECT_TRUE(Sort(LookingDownZ(), p, kParticleSortYoungestInFront));
    const std::vector<float> sorted = Ages(p);
    // Walking backwards turns the ascending check into a descending one.
    EXPECT_TRUE(std::is_sorted(sorted.rbegin(), sorted.rend()));
    for (size_t i = 0; i < ages.size(); ++i)
    {
        const size_t original = size_t(p.position.x[i]);
        ASSERT_EQ(ages[original], p.agePercent[i]);
        ASSERT_EQ((original % 3) == 0, p.triggerEvents.particleBits.test_(i)) << "at " << i;
    }
}
