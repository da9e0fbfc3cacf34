/*
 * A plug-in that registers four scripted VR devices and records what the engine asks of them.
 * Loading resets one shared control block and then hands the device definitions to the engine's
 * interface table; each device's Initialize later fills the configuration with entry points. Those
 * entry points append to a call log in the block, and several answer from settings in it, so a
 * test that holds the block's pointer can steer the devices and read back the calls. The
 * side-by-side device also prints its frames to standard output and keeps its own frame and eye
 * state outside the block.
 */
#include "External/KorviVR/KorviVRTestDevice.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include "Runtime/PluginInterface/PluginInterface.h"

// C linkage keeps the function names unmangled so they can be looked up by name, and default
// visibility keeps them exported even if the library is built with hidden symbols.
#define KORVI_VR_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
    // Shared by all four devices. The callbacks read it at the time of each call, so a changed
    // setting takes effect at the next call without registering or initialising again.
    KorviVRTestControl s_Control;

    // Appends one record while there is room. Once the log is full, later calls are dropped and
    // the earliest ones stay. The meaning of type depends on kind: an event code for events, the
    // eye for PrepareEye, and a number from 0 to 3 telling the devices apart for Initialize.
    void Log(int kind, int type, uint32_t value)
    {
        if (s_Control.callCount < kKorviVRTestLogCapacity)
            s_Control.calls[s_Control.callCount++] = KorviVRTestCall{kind, type, value};
    }

    void OnEvent(int type, uint32_t value) { Log(kKorviVRTestCallEvent, type, value); }
    void OnGfxThreadEvent(int type, uint32_t value) { Log(kKorviVRTestCallGfxEvent, type, value); }

    bool GetTrackedNode(int index, KorviVRTrackedNode* node)
    {
        // With a nodeCount of 2, indices 0 and 1 are answered, while -1 and 2 return false and
        // leave the caller's record untouched. After a reset the count is 0, so no node is
        // reported.
        if (index < 0 || index >= s_Control.nodeCount)
            return false;
        *node = s_Control.nodes[index];
        return true;
    }

    void UpdateDeviceInfo(char* model)
    {
        Log(kKorviVRTestCallUpdateDeviceInfo, 0, 0);
        // Copies the whole array, not just the string, so the model field must not be larger than
        // the 64-byte buffer the interface passes.
        std::memcpy(model, s_Control.model, sizeof(s_Control.model));
    }

    bool GetApplicationHasLostFocus() { return s_Control.lostFocus; }
    bool ShouldQuit() { return s_Control.shouldQuit; }
    void OnFocusLost(void*) { Log(kKorviVRTestCallFocusLost, 0, 0); }
    void PrepareEye(int eye) { Log(kKorviVRTestCallPrepareEye, eye, 0); }
    bool SetCompositorLayer(void*, const float*, const float*)
    {
        Log(kKorviVRTestCallCompositorSet, 0, 0);
        return s_Control.acceptCompositorLayer;
    }
    void ResetCompositorLayer() { Log(kKorviVRTestCallCompositorReset, 0, 0); }
    bool HandleReconnection(bool) { return s_Control.handleReconnection; }
    bool Connected() { return s_Control.connected; }

    bool InitializeHMD(KorviVRDeviceSpecificConfiguration* c)
    {
        Log(kKorviVRTestCallInitialize, 0, 0);
        std::strcpy(c->deviceModel, "Test HMD");
        c->fieldOfView = 90.0f;
        c->aspect = 1.0f;
        c->refreshRate = 75.0f;
        c->eyeTextures.layoutFlags = kKorviVREyeTextureLayoutSeparate;
        c->eyeTextures.width = 512;
        c->eyeTextures.height = 512;
        c->eyeTextures.stageCount = 1;
        c->blitMode = kKorviVRBlitModeLeftEye;
        c->perspectiveProjection = true;
        c->hasTrackingInput = true;
        c->gpuTimeLastFrame = 0.25f;
        c->OnEvent = OnEvent;
        c->OnGfxThreadEvent = OnGfxThreadEvent;
        c->GetTrackedNode = GetTrackedNode;
        c->UpdateDeviceInfo = UpdateDeviceInfo;
        c->GetApplicationHasLostFocus = GetApplicationHasLostFocus;
        c->ShouldQuit = ShouldQuit;
        c->OnFocusLost = OnFocusLost;
        c->PrepareEye = PrepareEye;
        c->SetCompositorLayer = SetCompositorLayer;
        c->ResetCompositorLayer = ResetCompositorLayer;
        c->HandleReconnection = HandleReconnection;
        // Runs after the defaults are set, so a test's hook can override any of them, entry points
        // included. A reset clears the hook, so it has to be installed after the plug-in has
        // loaded and before the device is initialised.
        if (s_Control.configure != nullptr)
            s_Control.configure(c);
        return true;
    }

    // Logs before it fails, so a test can tell an attempted initialisation from one that never
    // happened.
    bool InitializeBroken(KorviVRDeviceSpecificConfiguration*)
    {
        Log(kKorviVRTestCallInitialize, 1, 0);
        return false;
    }

    // Sets only OnEvent and relies on the engine having zeroed the configuration: the other entry
    // points stay null, and a stageCount of 0 means no eye textures.
    bool InitializeNoQuery(KorviVRDeviceSpecificConfiguration* c)
    {
        Log(kKorviVRTestCallInitialize, 2, 0);
        c->OnEvent = OnEvent;
        return true;
    }

    // TestSideBySide reports its frame on standard output, one line per call,
    // so a run of the whole player shows what the device saw without a
    // test reading the control block. Lines are flushed at once: the
    // player's own output interleaves with them. The ends of eyes arrive as
    // render-thread events, on the render thread when the player has one,
    // so the state both sides read is atomic.
    std::atomic<uint32_t> s_SideBySideFrame(0);
    // The device is asked to prepare an eye before each of its passes that
    // draws the occlusion mesh (a depth pass, the opaque pass); the eye
    // begins at the first of them.
    std::atomic<int> s_SideBySideOpenEye(-1);

    void ReportFrame(uint32_t frame, const char* what)
    {
        std::printf("%s: frame %u %s\n", kKorviVRTestSideBySideLogPrefix, static_cast<unsigned>(frame), what);
        std::fflush(stdout);
    }

    // Takes the frame from the last first-eye event, because the end-of-eye event and PrepareEye
    // carry an eye and no frame number.
    void ReportEye(int eye, const char* what)
    {
        std::printf("%s: frame %u eye %d %s\n", kKorviVRTestSideBySideLogPrefix, static_cast<unsigned>(s_SideBySideFrame.load()), eye, what);
        std::fflush(stdout);
    }

    void OnSideBySideEvent(int type, uint32_t value)
    {
        Log(kKorviVRTestCallEvent, type, value);
        if (type == kKorviVREventFirstEye)
        {
            // Stored before the eyes are drawn so that their begin and end lines carry this
            // frame's number.
            s_SideBySideFrame = value;
            ReportFrame(value, "first eye");
        }
        else if (type == kKorviVREventAfterRendering)
            ReportFrame(value, "submitted");
    }

    void OnSideBySideGfxEvent(int type, uint32_t value)
    {
        Log(kKorviVRTestCallGfxEvent, type, value);
        if (type == kKorviVRGfxEventEndOfEye)
        {
            ReportEye(static_cast<int>(value), "end");
            // Back to no open eye, so the next PrepareEye reports a beginning even if it names the
            // same eye again.
            s_SideBySideOpenEye = -1;
        }
    }

    void PrepareSideBySideEye(int eye)
    {
        Log(kKorviVRTestCallPrepareEye, eye, 0);
        // The exchange stores the eye and returns the previous one in a single step, so repeated
        // passes print once. From -1, eye 0 prints "begin"; a second call for eye 0 gets 0 back
        // and prints nothing; after the end event resets it to -1, eye 0 prints again.
        if (s_SideBySideOpenEye.exchange(eye) != eye)
            ReportEye(eye, "begin");
    }

    bool InitializeSideBySide(KorviVRDeviceSpecificConfiguration* c)
    {
        Log(kKorviVRTestCallInitialize, 3, 0);
        std::strcpy(c->deviceModel, "Test side-by-side HMD");
        c->fieldOfView = 60.0f;
        c->aspect = 1.0f;
        c->refreshRate = 60.0f;
        // Eye textures of half the screen's width and its height, both
        // shown side by side on the back buffer.
        c->eyeTextures.layoutFlags = kKorviVREyeTextureLayoutSeparate;
        c->eyeTextures.stageCount = 1;
        c->blitMode = kKorviVRBlitModeBothEyes;
        c->perspectiveProjection = true;
        // Each eye's view is the camera's moved half the separation to that
        // eye's side.
        c->negateEyeOffset = true;
        c->OnEvent = OnSideBySideEvent;
        c->OnGfxThreadEvent = OnSideBySideGfxEvent;
        c->PrepareEye = PrepareSideBySideEye;
        std::printf("%s: initialised\n", kKorviVRTestSideBySideLogPrefix);
        std::fflush(stdout);
        return true;
    }

    // Zeroing the record first leaves every entry point null until the caller sets it. Copying at
    // most 63 characters into each 64-byte field keeps the last byte zero, so a longer text is cut
    // but still terminated.
    KorviVRDeviceDefinition MakeDefinition(const char* name, const char* description)
    {
        KorviVRDeviceDefinition d;
        std::memset(&d, 0, sizeof(d));
        std::strncpy(d.deviceName, name, sizeof(d.deviceName) - 1);
        std::strncpy(d.deviceDescription, description, sizeof(d.deviceDescription) - 1);
        return d;
    }
}

// Hands out the live block rather than a copy; the plug-in keeps ownership, and the pointer is
// valid only while the library stays loaded.
KORVI_VR_TEST_EXPORT KorviVRTestControl* KorviVRTestDevice_Control()
{
    return &s_Control;
}

// Empties the log and clears the settings and the configure hook, then marks the devices as
// connected. The model text differs from the "Test HMD" set at initialisation, so a test can see
// that UpdateDeviceInfo has run.
KORVI_VR_TEST_EXPORT void KorviVRTestDevice_Reset()
{
    std::memset(&s_Control, 0, sizeof(s_Control));
    s_Control.connected = true;
    std::strcpy(s_Control.model, "Test HMD rev 2");
}

KORVI_VR_TEST_EXPORT void KorviPluginLoad(KorviInterfaceTable* interfaces)
{
    // Done before the interface lookup, so the control block is in its default state even when no
    // device gets registered. Settings made before loading are lost here.
    KorviVRTestDevice_Reset();
    KorviVRInterface* vr = reinterpret_cast<KorviVRInterface*>(
        interfaces->GetInterface(KorviInterfaceGUID(kKorviVRInterfaceGUIDHigh, kKorviVRInterfaceGUIDLow)));
    if (vr == nullptr)
        return;
    KorviVRDeviceDefinition hmd = MakeDefinition("TestHMD", "Test head-mounted display");
    hmd.Initialize = InitializeHMD;
    hmd.GetDeviceConnected = Connected;
    // The definition is passed by value, so the local record need not outlive the call; the
    // functions it points to must stay loaded.
    vr->RegisterDevice(hmd);
    KorviVRDeviceDefinition broken = MakeDefinition("TestBroken", "Fails to initialise");
    broken.Initialize = InitializeBroken;
    broken.GetDeviceConnected = Connected;
    vr->RegisterDevice(broken);
    // GetDeviceConnected stays null here, which the engine takes as an answer of false, whatever
    // the control block's connected setting says.
    KorviVRDeviceDefinition noQuery = MakeDefinition("TestNoQuery", "No connection query");
    noQuery.Initialize = InitializeNoQuery;
    vr->RegisterDevice(noQuery);
    KorviVRDeviceDefinition sideBySide = MakeDefinition(kKorviVRTestSideBySideName, "Both eyes side by side");
    sideBySide.Initialize = InitializeSideBySide;
    sideBySide.GetDeviceConnected = Connected;
    vr->RegisterDevice(sideBySide);
}
