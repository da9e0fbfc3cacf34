/*
 * Builds a fresh physics world for each test and records what that world reports back. SetUp
 * selects the backend first, then creates the foundation, the physics from it, and the scene and
 * material from the physics; TearDown releases scene, physics and foundation in that order and
 * then expects no live allocations. The allocator, error sink, dispatcher and report collector are
 * fixture members handed to those objects, so they must stay in place until TearDown is done.
 * Derived fixtures change the backend or the filter shader by overriding the virtuals that SetUp
 * calls. Recorded entries pile up over steps until a test clears them.
 */
#pragma once
// The world the physics layer's tests run in: a counting allocator and a
// recording error callback (what the engine passes), an inline dispatcher,
// the engine's pair rules as a filter shader, and a report recorder.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>
#include "External/PhysX/PxDefaultStreams.h"
#include "External/PhysX/PxKitBackend.h"
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx_test
{
using namespace korvipx;

// The live count rises and falls and serves the leak check; the total grows with each allocation,
// so an unchanged total proves that a stretch of code allocated nothing.
struct CountingAllocator : PxAllocatorCallback
{
    std::atomic<long> live{0};
    std::atomic<long> total{0};
    std::atomic<size_t> largest{0};
    void* allocate(size_t size, const char*, const char*, int) override
    {
        ++live, ++total;
        if (size > largest)
            largest = size;
        // aligned_alloc wants a size that is a multiple of the alignment, so sizes are rounded up:
        // 20 becomes 32, 16 stays 16.
        return aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override
    {
        --live;
        free(p);
    }
};

struct RecordingErrors : PxErrorCallback
{
    struct Entry
    {
        PxErrorCode::Enum code;
        std::string message;
    };
    std::vector<Entry> entries;
    void reportError(PxErrorCode::Enum code, const char* message, const char*, int) override { entries.push_back({code, message}); }
};

// Runs a task inside submitTask, so its work is done when the call returns and no worker threads
// are needed. Release must follow run, since it signals completion. The names list is not cleared
// between steps.
struct InlineDispatcher : PxCpuDispatcher
{
    std::vector<std::string> names;
    void submitTask(PxBaseTask& task) override
    {
        names.push_back(task.getName());
        task.run();
        task.release();
    }
    PxU32 getWorkerCount() const override { return 0; }
};

// The engine's rules in small: word 0 bits 8-23 are the wanted pair flags,
// triggers get found and lost, others solve; word 2 bit 0x10 suppresses.
inline PxFilterFlags EngineLikeShader(PxFilterObjectAttributes a0, PxFilterData d0, PxFilterObjectAttributes a1, PxFilterData d1,
                                      PxPairFlags& flags, const void*, PxU32)
{
    // The bit on one side is enough. The pair flags stay unwritten here.
    if ((d0.word2 | d1.word2) & 0x10)
        return PxFilterFlag::eSUPPRESS;
    // The words are joined, so a flag wanted by one side is set for the pair: 0x21C00 against 0
    // gives 0x21C.
    flags = PxPairFlags(((d0.word0 | d1.word0) >> 8) & 0xFFFF);
    // Solid pairs get solving and detection whatever word 0 says, so a word of 0 collides
    // silently.
    if ((a0 | a1) & PxFilterObjectFlag::eTRIGGER)
        flags |= PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST;
    else
        flags |= PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_DISCRETE_CONTACT;
    return PxFilterFlag::eDEFAULT;
}

// Word 0 asking for found, persists, lost and contact points.
constexpr PxU32 kWantAllReports = 0x21C << 8;

struct Reports : PxSimulationEventCallback
{
    struct Contact
    {
        PxShape* shapes[2];
        PxU16 events;
        PxU16 flags;
        // The pair's own count, which can exceed the size of the extracted points.
        PxU32 count;
        std::vector<PxContactPairPoint> points;
    };
    std::vector<Contact> contacts;
    std::vector<PxTriggerPair> triggers;
    std::vector<PxActor*> woken, slept;
    std::vector<PxConstraintInfo> broken;
    void onConstraintBreak(PxConstraintInfo* c, PxU32 n) override { broken.insert(broken.end(), c, c + n); }
    void onWake(PxActor** a, PxU32 n) override { woken.insert(woken.end(), a, a + n); }
    void onSleep(PxActor** a, PxU32 n) override { slept.insert(slept.end(), a, a + n); }
    void onContact(const PxContactPairHeader&, const PxContactPair* pairs, PxU32 n) override
    {
        for (PxU32 i = 0; i < n; ++i)
        {
            Contact c{{pairs[i].shapes[0], pairs[i].shapes[1]}, pairs[i].events, pairs[i].flags, pairs[i].contactCount, {}};
            // Sized to the cap first to give extractContacts room, then cut to the number it
            // returns.
            c.points.resize(PX_MAX_PAIR_CONTACTS);
            c.points.resize(pairs[i].extractContacts(c.points.data(), PX_MAX_PAIR_CONTACTS));
            contacts.push_back(c);
        }
    }
    void onTrigger(PxTriggerPair* p, PxU32 n) override { triggers.insert(triggers.end(), p, p + n); }
    void clear() { contacts.clear(), triggers.clear(), woken.clear(), slept.clear(), broken.clear(); }
};

class PhysicsWorld : public ::testing::Test
{
protected:
    // Called from SetUp and not from a constructor, where a derived override would not yet apply.
    virtual PxKitBackend Backend() const { return PxKitBackend::eSIMULATION; }
    virtual PxSimulationFilterShader Shader() const { return EngineLikeShader; }
    void SetUp() override
    {
        PxKitRecorder::reset();
        PxKitSetBackend(Backend());
        foundation = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors);
        // A failed assertion skips the test body but TearDown still runs, hence its null checks.
        ASSERT_NE(foundation, nullptr);
        physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale(), false, nullptr);
        ASSERT_NE(physics, nullptr);
        PxSceneDesc desc(physics->getTolerancesScale());
        desc.gravity = PxVec3(0, -9.81f, 0);
        desc.filterShader = Shader();
        desc.cpuDispatcher = &dispatcher;
        desc.simulationEventCallback = &reports;
        scene = physics->createScene(desc);
        ASSERT_NE(scene, nullptr);
        material = physics->createMaterial(0.6f, 0.6f, 0);
    }
    void TearDown() override
    {
        if (scene)
            scene->release();
        if (physics)
            physics->release();
        if (foundation)
            foundation->release();
        EXPECT_EQ(allocator.live, 0) << "the layer left allocations behind";
        // Restores the backend for tests that run without this fixture.
        PxKitSetBackend(PxKitBackend::eSIMULATION);
        PxKitRecorder::reset();
    }
    // A ground plane: the kit plane's normal is +X, turned to +Y.
    PxRigidStatic* Ground(PxReal height = 0, PxU32 word0 = kWantAllReports)
    {
        PxRigidStatic* ground = physics->createRigidStatic(PxTransform(PxVec3(0, height, 0), PxQuat(1.5707964f, PxVec3(0, 0, 1))));
        PxShape* s = ground->createShape(PxPlaneGeometry(), *material);
        s->setSimulationFilterData(PxFilterData(word0, 0, 1, 0));
        scene->addActor(*ground);
        return ground;
    }
    // Half extent 0.5 and density 1 give a mass of 1. The mass is computed after the shape exists,
    // because it follows from the shapes.
    PxRigidDynamic* Box(const PxVec3& at, PxReal half = 0.5f, PxU32 word0 = kWantAllReports)
    {
        PxRigidDynamic* box = physics->createRigidDynamic(PxTransform(at));
        PxShape* s = box->createShape(PxBoxGeometry(half, half, half), *material);
        s->setSimulationFilterData(PxFilterData(word0, 0, 2, 0));
        PxRigidBodyExt::updateMassAndInertia(*box, 1.0f);
        scene->addActor(*box);
        return box;
    }
    // Fifty default steps make one second.
    void Step(int steps = 1, PxReal dt = 0.02f)
    {
        for (int i = 0; i < steps; ++i)
        {
            scene->simulate(dt);
            scene->fetchResults(true);
        }
    }
    // Searches all entries since the last clear, so clear them first to tie an error to one call.
    bool Error(PxErrorCode::Enum code) const
    {
        for (const auto& e : errors.entries)
            if (e.code == code)
                return true;
        return false;
    }

    CountingAllocator allocator;
    RecordingErrors errors;
    InlineDispatcher dispatcher;
    Reports reports;
    PxFoundation* foundation = nullptr;
    PxPhysics* physics = nullptr;
    PxScene* scene = nullptr;
    PxMaterial* material = nullptr;
};
} // namespace korvipx_test
