#pragma once
// The test VR plug-in: a shared library that, when the engine calls its
// KorviPluginLoad, registers the devices below through the VR interface. A
// test drives it through the control block (KorviVRTestDevice_Control):
// what the devices answer, and the log of every entry point they were called
// through, in order.
//
// "TestHMD": a head-mounted device with tracking input, one eye-texture
// stage and every configuration entry point; connected as the control says.
// "TestBroken": its Initialize answers false.
// "TestNoQuery": initialises but has no connection query.
// "TestSideBySide": no tracking input; eye textures of half the screen,
// shown side by side on the back buffer; each eye's view the camera's moved
// half its stereo separation to that eye's side. It prints one line per
// frame's first eye, per eye's begin (the first time the device is asked
// to prepare it) and end, and per submitted frame
// ("KorviVRTestDevice: frame <n> eye <e> begin", "... eye <e> end",
// "... frame <n> first eye", "... frame <n> submitted").
#include <cstdint>
#include "External/KorviVR/KorviVR.h"

const char* const kKorviVRTestSideBySideName = "TestSideBySide";
const char* const kKorviVRTestSideBySideLogPrefix = "KorviVRTestDevice";

enum { kKorviVRTestLogCapacity = 4096, kKorviVRTestMaxNodes = 8 };

enum KorviVRTestCallKind
{
    kKorviVRTestCallEvent = 0,        // OnEvent: type, value
    kKorviVRTestCallGfxEvent = 1,     // OnGfxThreadEvent: type, value
    kKorviVRTestCallInitialize = 2,
    kKorviVRTestCallUpdateDeviceInfo = 3,
    kKorviVRTestCallFocusLost = 4,
    kKorviVRTestCallPrepareEye = 5,   // type: the eye
    kKorviVRTestCallCompositorSet = 6,
    kKorviVRTestCallCompositorReset = 7
};

struct KorviVRTestCall
{
    int kind;
    int type;
    uint32_t value;
};

struct KorviVRTestControl
{
    bool connected;
    bool shouldQuit;
    bool lostFocus;
    bool handleReconnection;          // HandleReconnection's answer
    bool acceptCompositorLayer;
    char model[64];                   // what UpdateDeviceInfo writes
    // Applied to TestHMD's configuration at the end of its Initialize.
    void (*configure)(KorviVRDeviceSpecificConfiguration* configuration);
    int nodeCount;                    // reported by GetTrackedNode
    KorviVRTrackedNode nodes[kKorviVRTestMaxNodes];
    int callCount;
    KorviVRTestCall calls[kKorviVRTestLogCapacity];
};

extern "C"
{
    // The one control block of the loaded library.
    KorviVRTestControl* KorviVRTestDevice_Control();
    // Back to the defaults: connected, no quit, focus held, empty log, no nodes.
    void KorviVRTestDevice_Reset();
}
