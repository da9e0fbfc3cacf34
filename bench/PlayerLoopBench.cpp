// One player-loop frame with every one of the 49 slots filled by an empty
// function and no scene objects, against a plain loop calling 49 empty
// function pointers: the difference is the frame's own overhead.
//   EmptyPlayerLoopFrame: no time manager, no rendering (40 slots run).
//   EmptyPlayerLoopFrameAllSlots: a time manager whose clock moves 20 ms per
//   reading (so the frame-rate wait never sleeps and each frame takes one
//   fixed step) and rendering on the null device, which does not record:
//   every slot the loop calls runs (47; 29 and 37 are never called).
#include <benchmark/benchmark.h>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    __attribute__((noinline)) void EmptySlot() { benchmark::ClobberMemory(); }
    __attribute__((noinline)) void EmptyDisplaySlot(int) { benchmark::ClobberMemory(); }

    void FillAllSlots()
    {
        PlayerLoopCallbacks::Callback* slots = reinterpret_cast<PlayerLoopCallbacks::Callback*>(&gPlayerLoopCallbacks);
        for (int i = 0; i < PlayerLoopCallbacks::kSlotCount; i++)
            slots[i] = &EmptySlot;
        gPlayerLoopCallbacks.RenderCanvasOverlays43 = &EmptyDisplaySlot;
        gPlayerLoopCallbacks.RenderGUI44 = &EmptyDisplaySlot;
    }

    void StartEngineOnce()
    {
        static bool started = false;
        if (started)
            return;
        started = true;
        RuntimeInitialize();
        InitializeEngineNoGraphics();
        SetIsWorldPlaying(true);
        FillAllSlots();
    }
}

static void BM_PlainLoopOf49FunctionPointers(benchmark::State& state)
{
    PlayerLoopCallbacks::Callback slots[PlayerLoopCallbacks::kSlotCount];
    for (PlayerLoopCallbacks::Callback& slot : slots)
        slot = &EmptySlot;
    benchmark::DoNotOptimize(slots);
    for (auto _ : state)
    {
        for (PlayerLoopCallbacks::Callback slot : slots)
            if (slot != nullptr)
                slot();
    }
}
BENCHMARK(BM_PlainLoopOf49FunctionPointers);

static void BM_EmptyPlayerLoopFrame(benchmark::State& state)
{
    StartEngineOnce();
    for (auto _ : state)
        PlayerLoop(false, false, nullptr);
}
BENCHMARK(BM_EmptyPlayerLoopFrame);

namespace
{
    double s_Clock = 0.0;
    double SteppingClock(void*)
    {
        s_Clock += 0.02;
        return s_Clock;
    }
    void NoSleep(void*, double) {}
}

static void BM_EmptyPlayerLoopFrameAllSlots(benchmark::State& state)
{
    StartEngineOnce();
    TimeManager* time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemManager, kCreateObjectDefault));
    TimeManagerClock clock;
    clock.now = &SteppingClock;
    clock.sleep = &NoSleep;
    time->SetClock(clock);
    time->ResetTime(true);
    SetManagerPtrInContext(ManagerContext::kTimeManager, time);
    InitializeGfxDevice(0);
    GetNullGfxDevice()->SetRecording(false);
    GetNullGfxDevice()->SetPresentMode(kPresentAfterDraw);
    for (auto _ : state)
        PlayerLoop(false, true, nullptr);
    DestroyGfxDevice();
    SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
    DestroySingleObject(time);
}
BENCHMARK(BM_EmptyPlayerLoopFrameAllSlots);
