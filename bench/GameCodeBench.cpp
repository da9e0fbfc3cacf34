// Behaviours, delayed calls and cloning against plain C++ doing the same
// work: 10,000 behaviours updated through the update manager's pass (sorted
// orders, safe iteration) against a plain loop of virtual calls over the
// same objects; a delayed-call pass with 10,000 calls pending in the future
// against a pass over an empty queue, and queueing and running 10,000 due
// calls; cloning a 1,000-node hierarchy against building the same tree
// from code.
#include <benchmark/benchmark.h>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Threads/Thread.h"

namespace
{
    // Behaviour updates and delayed calls both count here. It is never reset, so its value means
    // nothing by itself; it gives the timed calls a visible effect.
    int g_Updates = 0;

    // The id 317 appears in the class registration, in the callback registration and in Produce,
    // and has to be the same in all three. The update does almost nothing, so the time measured is
    // mostly the cost of reaching it.
    class BenchBehaviour : public Behaviour
    {
        REGISTER_DERIVED_CLASS(BenchBehaviour, Behaviour, 317, false, false)
    public:
        BenchBehaviour(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this) {}
        // The manager's list links through m_Node, which lives inside this object. Unlinking here
        // keeps the list from pointing into freed memory.
        ~BenchBehaviour() override { m_Node.RemoveFromList(); }
        void Update() override { g_Updates++; }
        void AddToManager() override { GetBehaviourManager().AddBehaviour(m_Node, 0); }
        void RemoveFromManager() override { m_Node.RemoveFromList(); }
        ListNode<Behaviour> m_Node;
    };

    // Both arguments are ignored, so running a due call costs little beyond the queue's own work.
    CallObjectState CountCall(Object*, void*)
    {
        g_Updates++;
        return kCallObjectStateNone;
    }

    // One set of engine objects serves all benchmarks in this file. There is no destructor, so the
    // raw pointers stay usable for as long as the benchmarks run.
    struct World
    {
        std::vector<Behaviour*> behaviours;
        TimeManager* time = nullptr;
        DelayedCallManager* calls = nullptr;
        Object* target = nullptr;

        // The steps depend on their order: the main thread, object manager and message identifiers
        // come first, then class registration and initialisation, and only then are objects
        // produced.
        World()
        {
            Thread::SetMainThreadID();
            BaseObjectManager::StaticInitialize();
            MessageIdentifier::StaticInitialize();
            RegisterAllClasses();
            // The benchmark's class is added after the built-in ones but before
            // InitializeAllClasses, so it is initialised together with them.
            RegisterInitializeClassCallback(317, &BenchBehaviour::RegisterClass, nullptr, nullptr, nullptr);
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            GameObject::InitializeMessageIdentifiers();
            GameObject::InitializeMessageHandlers();
            ManagerContextInitializeClasses();

            for (int i = 0; i < 10000; i++)
            {
                BenchBehaviour* b = static_cast<BenchBehaviour*>(Object::Produce(317, 0, kMemBaseObject, kCreateObjectDefault));
                // Nothing else in this loop puts the behaviour in the manager's list, so it is
                // added by hand. The same pointer also goes into the vector, which lets the plain
                // loop visit exactly the same objects.
                b->AddToManager();
                behaviours.push_back(b);
            }
            // The ids 5 and 98 must belong to the types named in the casts, because static_cast
            // does not check them.
            time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
            // The context receives the same instances the struct keeps, so setting the clocks
            // through world.time changes the manager that the context hands out.
            SetManagerPtrInContext(ManagerContext::kTimeManager, time);
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, calls);
            target = behaviours[0];
        }
    };

    // The world is built on the first call, not during static initialisation. Callers fetch it
    // before their loop, so the construction of 10,000 behaviours is never timed.
    World& GetWorld()
    {
        static World world;
        return world;
    }

    // One iteration is one full pass and counts as 10,000 items, so the reported rate is per
    // behaviour and compares directly with the plain loop.
    void BM_BehaviourManagerCommonUpdate(benchmark::State& state)
    {
        World& world = GetWorld();
        for (auto _ : state)
            GetBehaviourManager().Update();
        benchmark::DoNotOptimize(g_Updates);
        state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(world.behaviours.size()));
    }
    BENCHMARK(BM_BehaviourManagerCommonUpdate);

    // The calls are still virtual, through Behaviour pointers, so the gap to the manager's pass is
    // the cost of its list handling and not of dispatch.
    void BM_PlainVirtualUpdateLoop(benchmark::State& state)
    {
        World& world = GetWorld();
        for (auto _ : state)
            for (Behaviour* b : world.behaviours)
                b->Update();
        benchmark::DoNotOptimize(g_Updates);
        state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(world.behaviours.size()));
    }
    BENCHMARK(BM_PlainVirtualUpdateLoop);

    // Argument 0 times a pass over an empty queue and argument 1 a pass with 10,000 calls waiting;
    // the difference is what the waiting calls cost.
    void BM_DelayedCallPassWith10000Pending(benchmark::State& state)
    {
        World& world = GetWorld();
        // The queue and clocks are shared, and the library may call this function several times
        // while it settles on an iteration count. Each run therefore starts from an empty queue
        // and the same time.
        world.calls->ClearAll();
        world.time->SetClocks(0, 0, 0, 1);
        // The times run from 1000 to 10,999 while the clock stays where it was just set, so the
        // calls remain pending however many passes are made.
        if (state.range(0) != 0)
            for (int i = 0; i < 10000; i++)
                world.calls->CallDelayed(&CountCall, PPtr<Object>(world.target), 1000.0f + static_cast<float>(i), nullptr, 0.0f,
                                         nullptr, DelayedCallManager::kDelayedCallFrame);
        for (auto _ : state)
            world.calls->Update(DelayedCallManager::kDelayedCallFrame);
        // Leftover calls would otherwise still be queued when the next user of the shared world
        // starts.
        world.calls->ClearAll();
    }
    BENCHMARK(BM_DelayedCallPassWith10000Pending)->Arg(0)->Arg(1);

    void BM_DelayedCallQueueAndRun10000(benchmark::State& state)
    {
        World& world = GetWorld();
        world.calls->ClearAll();
        world.time->SetClocks(0, 0, 0, 1);
        for (auto _ : state)
        {
            // A time of 0 makes each call due at once, so the Update below runs the batch in the
            // same iteration. Calls left behind would pile up and make later iterations slower.
            for (int i = 0; i < 10000; i++)
                world.calls->CallDelayed(&CountCall, PPtr<Object>(world.target), 0.0f, nullptr, 0.0f, nullptr,
                                         DelayedCallManager::kDelayedCallFrame);
            world.calls->Update(DelayedCallManager::kDelayedCallFrame);
        }
        state.SetItemsProcessed(state.iterations() * 10000);
    }
    BENCHMARK(BM_DelayedCallQueueAndRun10000);

    // A tree of 1,000 nodes: a root, 9 children, each with 110 descendants in two levels (10 x 10 + 10).
    GameObject& BuildTree(int count)
    {
        GameObject& root = CreateGameObject("root", "Transform", nullptr);
        std::vector<Transform*> nodes{&root.GetComponentTransform()};
        for (int i = 1; i < count; i++)
        {
            GameObject& go = CreateGameObject("node", "Transform", nullptr);
            // The parent index is always below i, so the parent already exists. Nodes 1 to 10 go
            // under node 0, nodes 11 to 20 under node 1, and node 999 under node 99. With 1,000
            // nodes the levels hold 1, 10, 100 and 889.
            go.GetComponentTransform().SetParent(nodes[static_cast<size_t>((i - 1) / 10)], Transform::kLocalPositionStays);
            nodes.push_back(&go.GetComponentTransform());
        }
        return root;
    }

    void BM_Clone1000NodeHierarchy(benchmark::State& state)
    {
        // Called only for its side effect: classes must be registered and initialised before
        // BuildTree creates game objects.
        GetWorld();
        GameObject& source = BuildTree(1000);
        for (auto _ : state)
        {
            Object* clone = CloneObject(source);
            // Destroying the clone right away keeps memory from growing with the iteration count,
            // and pausing keeps that work out of the result. The build benchmark pauses in the
            // same way, so the overhead of pausing falls on both sides.
            state.PauseTiming();
            DestroyObjectHighLevel(clone);
            state.ResumeTiming();
        }
        DestroyObjectHighLevel(&source);
        state.SetItemsProcessed(state.iterations() * 1000);
    }
    BENCHMARK(BM_Clone1000NodeHierarchy)->Unit(benchmark::kMicrosecond);

    // The tree has the same shape and size as the one being cloned, so the two times compare
    // directly. Here the whole construction is timed, including linking each node to its parent.
    void BM_Build1000NodeHierarchyFromCode(benchmark::State& state)
    {
        GetWorld();
        for (auto _ : state)
        {
            GameObject& tree = BuildTree(1000);
            state.PauseTiming();
            DestroyObjectHighLevel(&tree);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * 1000);
    }
    BENCHMARK(BM_Build1000NodeHierarchyFromCode)->Unit(benchmark::kMicrosecond);
}
