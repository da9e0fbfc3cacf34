/*
 * Lets the frame call into modules without naming their functions: a module writes a function
 * pointer into its named slot of gPlayerLoopCallbacks, and the caller has to test the slot for
 * null before calling. A slot holds a single function, so installing a second one replaces the
 * first, unlike the callback arrays. Nothing here locks.
 */
#pragma once
// The slots through which modules take part in the frame: each is null or
// the one function a module installed. The player loop calls slots 0 to 38
// at fixed points of the frame (it begins with 1, 0, 2, 3, 4, 5, 6 and 31);
// slots 39 to 48 belong to the player's separate frame steps.
struct PlayerLoopCallbacks
{
    typedef void (*Callback)();
    typedef void (*DisplayCallback)(int displayIndex);
    // Must grow with the slots: the size check below and loops that walk the table by index depend
    // on it.
    enum { kSlotCount = 49 };

    // Being constexpr, it lets the global table be ready before any static constructor runs, so a
    // slot installed from one is not reset to null afterwards.
    constexpr PlayerLoopCallbacks() {}

    // The trailing numbers give the position in the table, counted from 0. Inserting or reordering
    // members shifts every later slot for code that goes by index.
    Callback NoModule0 = nullptr;                     // 0
    Callback NoModule1 = nullptr;                     // 1
    Callback InitializationVREarlyUpdate = nullptr;   // 2
    Callback NoModule3 = nullptr;                     // 3
    Callback NoModule4 = nullptr;                     // 4
    Callback NoModule5 = nullptr;                     // 5
    Callback CanvasUI6 = nullptr;                     // 6
    Callback Physics7 = nullptr;                      // 7
    Callback Director8 = nullptr;                     // 8
    Callback Director9 = nullptr;                     // 9
    Callback Physics10 = nullptr;                     // 10
    Callback Director11 = nullptr;                    // 11
    Callback LegacyAnimation12 = nullptr;             // 12
    Callback VR13 = nullptr;                          // 13
    Callback Physics14 = nullptr;                     // 14
    Callback Physics2D15 = nullptr;                   // 15
    Callback Director16 = nullptr;                    // 16
    Callback Physics17 = nullptr;                     // 17
    Callback Physics2D18 = nullptr;                   // 18
    Callback IMGUIQueuedEvents19 = nullptr;           // 19
    Callback Navigation20 = nullptr;                  // 20
    Callback TreeWind21 = nullptr;                    // 21
    Callback Director22 = nullptr;                    // 22
    Callback Navigation23 = nullptr;                  // 23
    Callback Director24 = nullptr;                    // 24
    Callback LegacyAnimation25 = nullptr;             // 25
    Callback Director26 = nullptr;                    // 26
    Callback ZNETTransportUpdate27 = nullptr;         // 27
    Callback ParticlesBeginUpdateAll28 = nullptr;     // 28
    Callback NoModule29 = nullptr;                    // 29
    Callback CanvasUI30 = nullptr;                    // 30
    Callback VR31 = nullptr;                          // 31
    Callback Director32 = nullptr;                    // 32
    Callback LegacyParticles33 = nullptr;             // 33
    Callback Physics34 = nullptr;                     // 34
    Callback ParticlesEndUpdateAll35 = nullptr;       // 35
    Callback NoModule36 = nullptr;                    // 36
    Callback Director37 = nullptr;                    // 37
    Callback NoModule38 = nullptr;                    // 38
    Callback CanvasUpdate39 = nullptr;                // 39, then 40
    Callback CanvasUpdate40 = nullptr;                // 40
    Callback CanvasGeometry41 = nullptr;              // 41, then 42
    Callback CanvasGeometry42 = nullptr;              // 42
    // This slot and the next are the two that take an argument, the index of the display to draw.
    DisplayCallback RenderCanvasOverlays43 = nullptr; // 43
    DisplayCallback RenderGUI44 = nullptr;            // 44
    Callback VRFrameStarted45 = nullptr;              // 45
    Callback VRFrameComplete46 = nullptr;             // 46
    Callback VRFrameAfterPresent47 = nullptr;         // 47
    Callback FontCacheGarbageCollection48 = nullptr;  // 48
};
// Fails when a slot is added without raising kSlotCount, or when padding creeps in. With 8-byte
// pointers the table is 49 * 8 = 392 bytes.
static_assert(sizeof(PlayerLoopCallbacks) == PlayerLoopCallbacks::kSlotCount * sizeof(void (*)()), "49 function slots");

// The engine's one table, constant-initialised.
extern PlayerLoopCallbacks gPlayerLoopCallbacks;
