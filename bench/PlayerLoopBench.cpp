// One player-loop frame with every one of the 49 slots filled by an empty
// function and no scene objects, against a plain loop calling 49 empty
// function pointers: the difference is the frame's own overhead. The frame
// runs without a time manager (whose frame-rate wait would sleep) and once
// more with the recording null graphics device rendering and presenting.
#include <benchmark/benchmark.h>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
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

static void BM_EmptyPlayerLoopFrameRenderingOnTheNullDevice(benchmark::State& state)
{
    StartEngineOnce();
    InitializeGfxDevice(0);
    GetNullGfxDevice()->SetPresentMode(kPresentAfterDraw);
    // The device's own call record is part of the measured frame; it is
    // emptied now and then so that it stays small.
    int frames = 0;
    for (auto _ : state)
    {
        PlayerLoop(false, true, nullptr);
        if (++frames % 1024 == 0)
            GetNullGfxDevice()->ClearCalls();
    }
    DestroyGfxDevice();
}
BENCHMARK(BM_EmptyPlayerLoopFrameRenderingOnTheNullDevice);
