#pragma once
// Screen recording and broadcasting, which scripts reach by calling the
// player's exported C functions by name. This TV records nothing: every
// query answers 0, false or null, and a broadcast start reports its failure
// through the script's status callback.
//
// The callback handle is a GC handle of a managed delegate taking
// (bool success, string message); it is freed once the callback has run.
#include <cstdint>
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"

KORVI_EXPORT bool KorviReplayKitAPIAvailable();
KORVI_EXPORT bool KorviReplayKitRecordingAvailable();
KORVI_EXPORT const char* KorviReplayKitLastError();
KORVI_EXPORT bool KorviReplayKitStartRecording(bool enableMicrophone, bool enableCamera);
KORVI_EXPORT bool KorviReplayKitIsRecording();
KORVI_EXPORT bool KorviReplayKitStopRecording();
KORVI_EXPORT bool KorviReplayKitDiscard();
KORVI_EXPORT bool KorviReplayKitPreview();
KORVI_EXPORT bool KorviReplayKitIsCameraEnabled();
KORVI_EXPORT bool KorviReplayKitSetCameraEnabled(bool enabled);
KORVI_EXPORT bool KorviReplayKitIsMicrophoneEnabled();
KORVI_EXPORT bool KorviReplayKitSetMicrophoneEnabled(bool enabled);
KORVI_EXPORT bool KorviReplayKitShowCameraPreviewAt(float x, float y);
KORVI_EXPORT void KorviReplayKitHideCameraPreview();
KORVI_EXPORT bool KorviReplayKitBroadcastingAPIAvailable();
KORVI_EXPORT bool KorviReplayKitIsBroadcasting();
KORVI_EXPORT const char* KorviReplayKitGetBroadcastURL();
KORVI_EXPORT void KorviReplayKitStopBroadcasting();
KORVI_EXPORT void KorviReplayKitStartBroadcasting(uint32_t callbackHandle);
// Any thread: a thread the managed runtime does not know is attached for
// the call and detached afterwards. Handle 0 does nothing.
KORVI_EXPORT void KorviReplayKitTriggerBroadcastStatusCallback(uint32_t callbackHandle, bool success, const char* message);
