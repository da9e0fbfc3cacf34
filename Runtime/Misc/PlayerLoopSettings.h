#pragma once
// What scripts set and ask of the player loop, kept below the loop itself so
// the script API (and every program that registers it) can reach it
// without the player: the frame-rate target, the splash flag and the
// run-in-background setting. Main thread.

// -1 by default: no frame-rate target.
int GetTargetFrameRate();
void SetTargetFrameRate(int rate);
int GetTargetFrameRateFromScripting();

// Whether the start-up splash is still on screen (the platform layer's
// splash step says so; scripts ask).
bool IsShowingSplashScreen();
void SetShowingSplashScreen(bool showing);

// Back to the defaults above (the player loop's reset).
void ResetPlayerLoopSettings();

// The player settings' run-in-background flag (false without settings).
// Turning it on resumes a paused player through the function the player
// loop installs; a VR device that handles the application's focus keeps
// the setting as it is.
bool GetPlayerSettingsRunInBackground();
void SetPlayerSettingsRunInBackground(bool value);
void SetRunInBackgroundResumeFunction(void (*resume)());
