// The playable graph's per-frame costs side by side:
// - wiring: 10^5 connect/disconnect pairs on warm pools (8 inputs appended,
//   each disconnected, the inputs cleared; the pool's bucket moves included),
//   the same pairs into ports that exist already, against the same pushes,
//   clears and pops on a std::vector of PortConnection that keeps its
//   capacity; the engine's allocations after warm-up are counted ("allocs");
// - preparing: PrepareFrame of a 1,000-node tree through a controller (the
//   walk, its weights and its topology hash) against a plain loop calling the
//   same virtual PrepareFrame over a flat array of the same nodes;
// - a director stage: ExecuteStage with 100 playing controllers of 10-node
//   graphs against the same 100 walks called directly.
// Figures on this shared machine are noisy: run pinned (taskset) and compare
// rows of one run as ratios.
#include <benchmark/benchmark.h>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Director/Core/DirectorPlayer.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "bench/EngineAllocationCount.h"

namespace
{
const int kPairs = 100000;
const int kInputsPerRound = 8;

class CountingPlayable : public Playable
{
public:
    CountingPlayable() : Playable(kDirectorPlayerTypeOther) {}
    void PrepareFrame(const FrameData& frameData, Playable*) override { m_Sum += frameData.frameId + 1; }
    uint64_t m_Sum = 0;
};

void StartEngineOnce()
{
    static bool s_Started = false;
    if (s_Started)
        return;
    s_Started = true;
    RuntimeInitialize();
    InitializeEngineNoGraphics();
}

void WireRound(Playable* mixer, const std::vector<Playable*>& inputs)
{
    for (Playable* input : inputs)
        Playable::Connect(input, mixer, 0, -1);
    for (int i = 0; i < kInputsPerRound; i++)
        Playable::Disconnect(mixer, i);
    mixer->ClearInputs();
}

// A mixer and its inputs, released at the end.
struct Wiring
{
    Playable* mixer;
    std::vector<Playable*> inputs;
    Wiring()
    {
        StartEngineOnce();
        mixer = KORVI_NEW(CountingPlayable, kMemDirector)();
        for (int i = 0; i < kInputsPerRound; i++)
            inputs.push_back(KORVI_NEW(CountingPlayable, kMemDirector)());
    }
    ~Wiring()
    {
        for (Playable* input : inputs)
            DirectorManager::ScheduleForDestruction(input);
        DirectorManager::ScheduleForDestruction(mixer);
        DirectorManager::DestroyPendingPlayables();
    }
};

void BM_ConnectDisconnectPooled(benchmark::State& state)
{
    Wiring wiring;
    Playable* mixer = wiring.mixer;
    const std::vector<Playable*>& inputs = wiring.inputs;
    // Warm-up: every bucket the round reaches has lists, refilled as a frame would.
    for (int i = 0; i < 4; i++)
    {
        WireRound(mixer, inputs);
        DirectorManager::m_ConnectionPool.GrowEmptyBuckets();
    }
    EngineAllocationCount count;
    count.Start();
    WireRound(mixer, inputs);
    state.counters["allocs"] = static_cast<double>(count.Stop());
    for (auto _ : state)
        for (int round = 0; round < kPairs / kInputsPerRound; round++)
            WireRound(mixer, inputs);
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_ConnectDisconnectPooled)->Unit(benchmark::kMicrosecond);

// The same pairs into ports that already exist: no bucket moves, no pool.
void BM_ConnectDisconnectPorts(benchmark::State& state)
{
    Wiring wiring;
    Playable* mixer = wiring.mixer;
    const std::vector<Playable*>& inputs = wiring.inputs;
    for (int i = 0; i < kInputsPerRound; i++)
        Playable::Connect(nullptr, mixer, 0, -1);
    for (auto _ : state)
        for (int round = 0; round < kPairs / kInputsPerRound; round++)
        {
            for (int i = 0; i < kInputsPerRound; i++)
                Playable::Connect(inputs[static_cast<size_t>(i)], mixer, 0, i);
            for (int i = 0; i < kInputsPerRound; i++)
                Playable::Disconnect(mixer, i);
        }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_ConnectDisconnectPorts)->Unit(benchmark::kMicrosecond);

void BM_ConnectDisconnectVector(benchmark::State& state)
{
    std::vector<Playable*> inputs(kInputsPerRound, reinterpret_cast<Playable*>(uintptr_t(16)));
    std::vector<PortConnection> ports;
    ports.reserve(64);
    for (auto _ : state)
        for (int round = 0; round < kPairs / kInputsPerRound; round++)
        {
            for (Playable* input : inputs)
                ports.push_back(PortConnection{1.0f, input});
            for (int i = 0; i < kInputsPerRound; i++)
                ports[static_cast<size_t>(i)].playable = nullptr;
            benchmark::DoNotOptimize(ports.data());
            while (!ports.empty())
                ports.pop_back();
            benchmark::ClobberMemory();
        }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_ConnectDisconnectVector)->Unit(benchmark::kMicrosecond);

// A tree of count nodes, ten inputs per node, weights 1.
struct Tree
{
    std::vector<CountingPlayable*> nodes;
    explicit Tree(int count)
    {
        for (int i = 0; i < count; i++)
        {
            nodes.push_back(KORVI_NEW(CountingPlayable, kMemDirector)());
            if (i > 0)
                Playable::Connect(nodes.back(), nodes[static_cast<size_t>((i - 1) / 10)], 0, -1);
        }
    }
    ~Tree()
    {
        DirectorManager::ScheduleForDestruction(nodes.front());
        DirectorManager::DestroyPendingPlayables();
    }
};

void BM_PrepareFrameTree(benchmark::State& state)
{
    StartEngineOnce();
    Tree tree(1000);
    PlayableController controller;
    uint64_t hash = 0;
    for (auto _ : state)
    {
        controller.PrepareFrame(tree.nodes.front(), hash);
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PrepareFrameTree)->Unit(benchmark::kMicrosecond);

void BM_PrepareFrameFlatLoop(benchmark::State& state)
{
    StartEngineOnce();
    Tree tree(1000);
    std::vector<Playable*> flat(tree.nodes.begin(), tree.nodes.end());
    FrameData frame;
    for (auto _ : state)
    {
        for (Playable* node : flat)
            node->PrepareFrame(frame, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PrepareFrameFlatLoop)->Unit(benchmark::kMicrosecond);

// A player that asks for no stage callbacks: a stage then costs its prepares.
enum { kBenchPlayerClassID = 306 };
class BenchPlayer : public DirectorPlayer
{
    REGISTER_DERIVED_CLASS(BenchPlayer, DirectorPlayer, kBenchPlayerClassID, false, false)
public:
    BenchPlayer(const MemLabelId& label, ObjectCreationMode mode) : DirectorPlayer(label, mode) {}
    void GetStages(dynamic_array<StageDesc>&) override {}
    static BenchPlayer* Make()
    {
        if (Object::ClassIDToRTTI(kBenchPlayerClassID) == nullptr)
        {
            Object::RegisterClass(kBenchPlayerClassID, &TypeInfoContainer<BenchPlayer>::rtti, Object::ClassIDToRTTI(DirectorPlayer::GetClassIDStatic()),
                                  GetClassStringStatic(), int(sizeof(BenchPlayer)), &BenchPlayer::PRODUCE, false, false);
            Object::IsDerivedFromImpl::Init();
        }
        return static_cast<BenchPlayer*>(Object::Produce(kBenchPlayerClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }
};

struct Stage
{
    std::vector<Tree*> graphs;
    std::vector<BenchPlayer*> players;
    Stage()
    {
        StartEngineOnce();
        for (int i = 0; i < 100; i++)
        {
            graphs.push_back(new Tree(10));
            players.push_back(BenchPlayer::Make());
            players.back()->Play(graphs.back()->nodes.front(), nullptr);
        }
    }
    ~Stage()
    {
        for (BenchPlayer* player : players)
            DestroySingleObject(player);
        GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
        for (Tree* graph : graphs)
            delete graph;
    }
};

void BM_ExecuteStage100(benchmark::State& state)
{
    Stage stage;
    for (auto _ : state)
        GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ExecuteStage100)->Unit(benchmark::kMicrosecond);

void BM_Direct100Walks(benchmark::State& state)
{
    Stage stage;
    uint64_t hash = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < stage.players.size(); i++)
            stage.players[i]->GetController()->PrepareFrame(stage.graphs[i]->nodes.front(), hash);
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Direct100Walks)->Unit(benchmark::kMicrosecond);
}  // namespace
