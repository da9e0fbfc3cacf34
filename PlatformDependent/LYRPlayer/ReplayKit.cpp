/*
 * Answers every recording and broadcasting query with false or null, and turns a broadcast start
 * into an immediate failure report. The start function passes its GC handle on to the trigger
 * function, which calls the managed delegate behind it and then frees the handle. No state is kept
 * between calls.
 */
#include "PlatformDependent/LYRPlayer/ReplayKit.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

bool KorviReplayKitAPIAvailable() { return false; }
bool KorviReplayKitRecordingAvailable() { return false; }
const char* KorviReplayKitLastError() { return nullptr; }
bool KorviReplayKitStartRecording(bool, bool) { return false; }
bool KorviReplayKitIsRecording() { return false; }
bool KorviReplayKitStopRecording() { return false; }
bool KorviReplayKitDiscard() { return false; }
bool KorviReplayKitPreview() { return false; }
bool KorviReplayKitIsCameraEnabled() { return false; }
bool KorviReplayKitSetCameraEnabled(bool) { return false; }
bool KorviReplayKitIsMicrophoneEnabled() { return false; }
bool KorviReplayKitSetMicrophoneEnabled(bool) { return false; }
bool KorviReplayKitShowCameraPreviewAt(float, float) { return false; }
void KorviReplayKitHideCameraPreview() {}
bool KorviReplayKitBroadcastingAPIAvailable() { return false; }
bool KorviReplayKitIsBroadcasting() { return false; }
const char* KorviReplayKitGetBroadcastURL() { return nullptr; }
void KorviReplayKitStopBroadcasting() {}

void KorviReplayKitStartBroadcasting(uint32_t callbackHandle)
{
    // The script's callback runs on the calling thread before this returns.
    KorviReplayKitTriggerBroadcastStatusCallback(callbackHandle, false, "ReplayKit unsupported on this platform.");
}

void KorviReplayKitTriggerBroadcastStatusCallback(uint32_t callbackHandle, bool success, const char* message)
{
    MonoDomain* domain = mono_get_root_domain();
    if (domain == nullptr)
        return;
    // A thread of the host or of a kit is unknown to the runtime (it has no
    // current domain) until attached; one the runtime knows stays as it is.
    MonoThread* attached = mono_domain_get() == nullptr ? mono_thread_attach(domain) : nullptr;
    if (callbackHandle != 0)
    {
        MonoObject* callback = mono_gchandle_get_target(callbackHandle);
        // The lookup asks for an Invoke with two parameters; a delegate with another number of
        // them gives null, and the call is skipped.
        MonoMethod* invoke = callback != nullptr ? mono_class_get_method_from_name(mono_object_get_class(callback), "Invoke", 2) : nullptr;
        if (invoke != nullptr)
        {
            mono_bool successArgument = success;
            // Mono takes a value type by address and a string as the object itself; a null message
            // reaches the script as an empty string.
            void* arguments[] = {&successArgument, mono_string_new(mono_domain_get(), message != nullptr ? message : "")};
            MonoObject* exception = nullptr;
            InvokeManagedMethod(invoke, callback, arguments, &exception);
        }
        // Freed even when no delegate was found, so a caller must not use the handle a second
        // time.
        mono_gchandle_free(callbackHandle);
    }
    // Only a thread attached above is detached; one the runtime already knew must stay attached
    // for its other managed work.
    if (attached != nullptr)
        mono_thread_detach(attached);
}
