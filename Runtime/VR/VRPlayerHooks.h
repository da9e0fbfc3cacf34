#pragma once
// What the VR device needs of the player host, which stands above it: the
// player's pause, and the first scene's start and the game scene's unload
// for the VR splash. The host installs them at start-up; while they are
// missing the operations do nothing (and the start answers null).
class AsyncOperation;

struct VRPlayerHooks
{
    void (*setPlayerPause)(bool pause) = nullptr;
    AsyncOperation* (*startFirstScene)(bool async) = nullptr;
    void (*unloadGameScene)() = nullptr;
};

void SetVRPlayerHooks(const VRPlayerHooks& hooks);
const VRPlayerHooks& GetVRPlayerHooks();
