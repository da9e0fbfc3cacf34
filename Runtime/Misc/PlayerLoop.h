#pragma once
#include "Runtime/Misc/PlayerLoopSettings.h"
// One frame of the engine (PlayerLoop), the render step with its present
// logic, the pause and focus state of the player with the notifications that
// carry it to every object, and the target frame rate. Modules take part
// through the 49 slots of gPlayerLoopCallbacks; an empty slot is skipped.
// Main thread only; PlayerLoop refuses to run inside itself.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDevice.h"

enum PlayerPause { kPlayerRunning = 0, kPlayerPausing = 1, kPlayerPaused = 2 };

class IHookEvent
{
public:
    virtual ~IHookEvent() {}
    virtual void Update() = 0;
};

void PlayerLoop(bool unused, bool performRendering, IHookEvent* hook);
bool IsInsidePlayerLoop();
bool IsWorldPlayingThisFrame();
bool NeedToPerformRendering();
void SetNeedToPerformRendering(bool perform);

// The frame rate to wait for with this vertical-sync count: the target frame
// rate at 0, else the screen's refresh rate (60 when unknown) divided by it;
// -1 for a result of 0 or less, at most 1000.
float GetActualTargetFrameRate(int vSyncCount);
float GetActualTargetFrameRate();

PlayerPause GetPlayerPause();
void SetPlayerPause(PlayerPause pause, bool notify);
// Sets the state without any of SetPlayerPause's effects (shutdown).
void SetPlayerPauseDirectly(PlayerPause pause);
void SetPlayerFocus(bool focus);
void PlayerInitState();

bool GetPlayerShouldRunInBackground();

void PlayerRender(bool present);
// The frame debugger's frozen pass (its render hook).
void PlayerRenderFrozenFrame();
void PresentFrame();
void PresentAndSync();
void PresentAfterDraw(GfxPresentMode mode);

void PlayerSendFrameStarted(bool flag);
void PlayerSendFrameComplete(bool flag);
void PlayerSendFramePostPresent(bool flag);
void PlayerUpdateCanvases();
void PlayerEmitCanvasGeometry();
void PlayerRenderCanvasOverlays(int display);
void PlayerRenderKorviGUI(int display);
// One pass of a super-sized screenshot: the frame's drawing steps again
// (canvases, cameras, the GUI without sRGB writes, canvas overlays).
void PlayerRenderScreenshotPass();
void PlayerCleanupCachedData();

// Sleeps 0.01 s (used while a scene loads synchronously).
void SceneLoadingLoop();
// Wall-clock nanoseconds.
uint64_t GetTimestamp();

// Called around every present (before: true, after: false); null for none.
typedef void PresentCallback(bool before);
void SetPresentCallback(PresentCallback* callback);

// Resets the loop's state to its start-up values (tests).
void ResetPlayerLoopState();
