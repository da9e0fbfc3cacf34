#pragma once
// The VR plug-in interface as the engine calls it: the device definition a
// plug-in registers, the configuration its Initialize fills, the tracked-node
// record, the event codes, and the interface table the engine publishes in
// the native-plug-in registry. On the 32-bit target these records have fixed
// sizes that plug-ins rely on (checked below); on a 64-bit host the entry
// points are wider and the records grow accordingly.
//
// Every entry point may be null; the engine treats a null entry point as
// one that answers false and does nothing. Plain C layout, no virtuals.
#include <cstddef>
#include <cstdint>

struct KorviVRDeviceSpecificConfiguration;

// Layout flags of eye textures.
enum KorviVREyeTextureLayoutFlags
{
    kKorviVREyeTextureLayoutNone = 0,
    kKorviVREyeTextureLayoutSeparate = 1,
    kKorviVREyeTextureLayoutDoubleWide = 2,
    kKorviVREyeTextureLayoutArray = 4
};

// 0 no device view, 2 the second eye, 3 both eyes side by side, any other value the first eye.
enum KorviVRBlitMode
{
    kKorviVRBlitModeNone = 0,
    kKorviVRBlitModeLeftEye = 1,
    kKorviVRBlitModeRightEye = 2,
    kKorviVRBlitModeBothEyes = 3
};

// Main-thread events sent through OnEvent; the value is given with each.
enum KorviVREventType
{
    kKorviVREventUpdate = 0,              // frame count
    kKorviVREventFixedUpdate = 1,         // 0
    kKorviVREventBeforeRendering = 2,     // frame count
    kKorviVREventRenderViewportScale = 3, // float bits
    kKorviVREventFirstEye = 4,            // frame count
    kKorviVREventPreCull = 5,             // flag
    kKorviVREventAfterRendering = 6,      // frame count
    kKorviVREventAfterPresent = 7,        // frame count
    kKorviVREventRenderingStarted = 8,    // 0
    kKorviVREventRenderingStopped = 9,    // 0
    kKorviVREventRenderScale = 10,        // float bits
    kKorviVREventShowDeviceView = 11,     // 0 or 1
    kKorviVREventRecenter = 12,           // 0
    kKorviVREventDeviceDestroyed = 13     // 0
};

// Render-thread events sent through OnGfxThreadEvent.
enum KorviVREventGfxThreadType
{
    kKorviVRGfxEventBeforeRendering = 0,     // frame count
    kKorviVRGfxEventEndOfEye = 1,            // the caller's value
    kKorviVRGfxEventAfterRendering = 2,      // frame count
    kKorviVRGfxEventAfterPresent = 3,        // frame count
    kKorviVRGfxEventRenderingStarted = 4,    // 0
    kKorviVRGfxEventRenderingStopped = 5,    // 0
    kKorviVRGfxEventPause = 6,               // 0 or 1
    kKorviVRGfxEventRenderViewportScale = 7, // float bits
    kKorviVRGfxEventFirstEye = 8,            // frame count
    kKorviVRGfxEventDeviceDestroyed = 9      // 0
};

// One pose a plug-in reports per tracked node and frame.
struct KorviVRTrackedNode
{
    char name[64];       // NUL-terminated
    float position[3];
    float rotation[4];   // quaternion x, y, z, w
};

// What the device wants of its eye textures.
struct KorviVREyeTextureConfiguration
{
    uint32_t layoutFlags;           // KorviVREyeTextureLayoutFlags
    bool separateEngineTextures;    // render into engine textures, copy after rendering
    uint8_t padding0[3];
    uint32_t width;                 // 0: half the screen width
    uint32_t height;                // 0: the screen height
    uint32_t stageCount;            // 0: no eye textures
    bool extraFlag;                 // its negation is given to each created texture
    uint8_t padding1[3];
    int32_t colorFormat;
};

typedef bool (*KorviVRInitializeFunc)(KorviVRDeviceSpecificConfiguration* configuration);
typedef bool (*KorviVRBoolFunc)();
typedef uint64_t (*KorviVRGetAdapterIdFunc)();
typedef const uint8_t* (*KorviVRGetAudioDriverFunc)();   // a 16-byte identifier, or null
typedef void (*KorviVREventFunc)(int eventType, uint32_t value);
typedef bool (*KorviVRGetTrackedNodeFunc)(int index, KorviVRTrackedNode* node);
typedef void (*KorviVRUpdateDeviceInfoFunc)(char* modelBuffer);   // 64 bytes
typedef bool (*KorviVRCreateEyeTextureResourcesFunc)(int eye, int stage, int deviceFormat, void* nativeDevice,
    void* nativeTexture, int width, int height, int surfaceFlag, int reserved, void** nativeOut);
typedef void (*KorviVRReleaseEyeTextureResourcesFunc)(int eye, int stage);
typedef bool (*KorviVRGetProjectionMatrixFunc)(int eye, float nearPlane, float farPlane, float* matrix16);
typedef void (*KorviVROnFocusLostFunc)(void* device);
typedef void (*KorviVRGetOcclusionMeshFunc)(int eye, const float** vertices, const uint32_t** indices, int* count);
typedef void (*KorviVRPrepareEyeFunc)(int eye);
typedef bool (*KorviVRSetCompositorLayerFunc)(void* texture, const float* position3, const float* scale3);
typedef void (*KorviVRVoidFunc)();
typedef bool (*KorviVRHandleReconnectionFunc)(bool wasConnected);

// Filled by the definition's Initialize; zeroed by the engine first.
struct KorviVRDeviceSpecificConfiguration
{
    char deviceModel[64];
    float fieldOfView;              // degrees
    float aspect;
    uint8_t reserved72[16];
    float blitRect[4];              // x, y, width, height, normalised
    float refreshRate;
    KorviVREyeTextureConfiguration eyeTextures;
    int32_t blitMode;               // KorviVRBlitMode
    bool disableVSync;
    uint8_t padding141[3];
    int32_t gpuSyncMode;            // 1 wait after rendering, 2 fence after present
    uint8_t reserved148[4];
    bool perspectiveProjection;     // false: parallel projection
    bool negateEyeOffset;
    bool hasTrackingInput;
    bool overrideFieldOfView;
    bool overrideAspect;
    bool overrideStereoSeparation;
    uint8_t reserved158;
    bool useBlitRect;
    float gpuTimeLastFrame;
    void* nativePtr;
    KorviVREventFunc OnEvent;
    KorviVREventFunc OnGfxThreadEvent;
    KorviVRGetTrackedNodeFunc GetTrackedNode;
    KorviVRUpdateDeviceInfoFunc UpdateDeviceInfo;
    KorviVRCreateEyeTextureResourcesFunc CreateEyeTextureResources;
    KorviVRReleaseEyeTextureResourcesFunc ReleaseEyeTextureResources;
    KorviVRGetProjectionMatrixFunc GetProjectionMatrix;   // eye 2: the combined culling frustum
    KorviVRBoolFunc GetApplicationHasLostFocus;
    KorviVRBoolFunc ShouldQuit;
    KorviVROnFocusLostFunc OnFocusLost;
    KorviVRGetOcclusionMeshFunc GetOcclusionMesh;
    KorviVRPrepareEyeFunc PrepareEye;
    KorviVRSetCompositorLayerFunc SetCompositorLayer;
    KorviVRVoidFunc ResetCompositorLayer;
    KorviVRHandleReconnectionFunc HandleReconnection;   // true restarts rendering
};

// The record a plug-in hands in, by value, to register a device.
struct KorviVRDeviceDefinition
{
    char deviceName[64];            // NUL-padded; compared without ASCII case
    char deviceDescription[64];
    uint8_t reserved128[132];
    uint8_t splitTestFlag;
    bool disableBackBufferMSAA;
    bool stereoscopicBackbuffer;
    uint8_t padding263;
    KorviVRInitializeFunc Initialize;
    KorviVRBoolFunc GetDeviceConnected;
    KorviVRGetAdapterIdFunc GetAdapterId;
    KorviVRGetAudioDriverFunc GetAudioOutputDriver;
    KorviVRGetAudioDriverFunc GetAudioInputDriver;
};

// The table published in the native-plug-in registry under kKorviVRInterfaceGUID*.
struct KorviVRInterface
{
    void (*RegisterDevice)(KorviVRDeviceDefinition definition);
    // The current device recreates its eye textures on its next update; a device must exist.
    void (*ApplyExpensiveQualitySettings)();
};

// The interface identifier: its 32-bit words in memory order are 0x22F14E65,
// 0x3C1FEEFF, 0x19682DF3 and 0x80CCBA4F, read as two little-endian halves.
const uint64_t kKorviVRInterfaceGUIDHigh = 0x3C1FEEFF22F14E65ULL;
const uint64_t kKorviVRInterfaceGUIDLow = 0x80CCBA4F19682DF3ULL;

static_assert(sizeof(KorviVRTrackedNode) == 92, "tracked node record");
static_assert(sizeof(KorviVREyeTextureConfiguration) == 28, "eye-texture configuration");
static_assert(offsetof(KorviVRDeviceDefinition, Initialize) == 264, "definition entry points");
static_assert(offsetof(KorviVRDeviceSpecificConfiguration, eyeTextures) == 108, "eye textures");
static_assert(offsetof(KorviVRDeviceSpecificConfiguration, blitMode) == 136, "blit mode");
static_assert(offsetof(KorviVRDeviceSpecificConfiguration, perspectiveProjection) == 152, "flags");
static_assert(offsetof(KorviVRDeviceSpecificConfiguration, useBlitRect) == 159, "blit rectangle flag");
static_assert(offsetof(KorviVRDeviceSpecificConfiguration, gpuTimeLastFrame) == 160, "gpu time");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KorviVRDeviceDefinition) == 284, "the target's definition record");
static_assert(sizeof(KorviVRDeviceSpecificConfiguration) == 228, "the target's configuration record");
static_assert(offsetof(KorviVRDeviceSpecificConfiguration, HandleReconnection) == 224, "last entry point");
#endif
