#pragma once
// The built game's project-wide player configuration: identity, default screen
// size and buffer format, rendering options, orientation rules, stack-trace
// modes per log type and a long tail of per-platform options this player
// stores and mostly ignores. Class 129, manager-context slot 0, loaded from
// the global managers file at start-up. Main thread only.
//
// GetPlayerSettings() is used where the settings must exist (aborts
// otherwise), GetPlayerSettingsPtr() where their absence is tested.
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/LogAssert.h"

enum RenderingPath { kRenderPathVertex = 0, kRenderPathForward = 1, kRenderPathPrePass = 2, kRenderPathDeferred = 3, kRenderPathCount };
enum ColorSpace { kUninitializedColorSpace = -1, kGammaColorSpace = 0, kLinearColorSpace = 1, kMaxColorSpace };

// Which display aspect ratios the game accepts; index 0 is "Others".
enum AspectRatioIndex { kAspectOthers = 0, kAspect4by3 = 1, kAspect5by4 = 2, kAspect16by10 = 3, kAspect16by9 = 4, kAspectRatioCount };

class PlayerSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(PlayerSettings, GlobalGameManager, 129, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 8, kStackTraceTypeCount = LogType_NumLevels, kAutoRotation = 4 };

    PlayerSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~PlayerSettings() override {}

    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    RenderingPath GetRenderingPathRuntime() const { return static_cast<RenderingPath>(m_MobileRenderingPath); }
    void SetRenderingPathRuntime(RenderingPath path) { m_MobileRenderingPath = path; }
    bool GetMTRenderingRuntime() const { return m_MobileMTRendering; }
    void SetMTRenderingRuntime(bool value) { m_MobileMTRendering = value; }
    void SetDesiredColorSpace(ColorSpace space) { m_ActiveColorSpace = space; }
    ColorSpace GetDesiredColorSpace() const { return static_cast<ColorSpace>(m_ActiveColorSpace); }
    // The desired colour space when the device honours it, else gamma.
    ColorSpace GetValidatedColorSpace() const;
    StackTraceLogType GetStackTraceType(LogType type) const;
    void SetStackTraceType(LogType type, StackTraceLogType mode);
    bool GetSubmitAnalytics() const { return submitAnalytics; }
    void SetSubmitAnalytics(bool value) { submitAnalytics = value; }
    void SetWiiUTVResolution(int value) { wiiUTVResolution = value; }
    void SetMacFullscreenMode(int mode);
    int GetMacFullscreenMode() const { return macFullscreenMode; }
    bool GetAutoRotationAllowed(int orientation) const;
    void SetAutoRotationAllowed(int orientation, bool enabled);
    bool DoesSupportResolution(int width, int height) const;
    // Hands the default cursor and its hot spot to the cursor unit.
    void InitDefaultCursors();

    bool GetAspectRatioSupported(AspectRatioIndex index) const { return m_SupportedAspectRatios[index]; }
    void SetAspectRatioSupported(AspectRatioIndex index, bool value) { m_SupportedAspectRatios[index] = value; }

    // Fields read across the engine.
    KorviGUID productGUID;
    bool AndroidProfiler;
    int defaultScreenOrientation;
    int targetDevice;
    bool useOnDemandResources;
    int accelerometerFrequency;
    core::string companyName;
    core::string productName;
    PPtr<Object> defaultCursor;  // a Texture2D
    Vector2f cursorHotspot;
    PPtr<Object> m_VirtualRealitySplashScreen;  // a Texture2D
    int defaultScreenWidth;
    int defaultScreenHeight;
    int defaultScreenWidthWeb;
    int defaultScreenHeightWeb;
    int m_RenderingPath;
    int m_MobileRenderingPath;
    int m_ActiveColorSpace;
    bool m_MTRendering;
    bool m_MobileMTRendering;
    std::vector<int> m_StackTraceTypes;
    int iosShowActivityIndicatorOnLoading;
    int androidShowActivityIndicatorOnLoading;
    int nordaShowActivityIndicatorOnLoading;
    int iosAppInBackgroundBehavior;
    int displayResolutionDialog;
    bool iosAllowHTTPDownload;
    bool allowedAutorotateToPortrait;
    bool allowedAutorotateToPortraitUpsideDown;
    bool allowedAutorotateToLandscapeRight;
    bool allowedAutorotateToLandscapeLeft;
    bool useOSAutorotation;
    bool use32BitDisplayBuffer;
    bool disableDepthAndStencilBuffers;
    bool defaultIsFullScreen;
    bool defaultIsNativeResolution;
    bool runInBackground;
    bool captureSingleScreen;
    bool overrideIPodMusic;
    bool muteOtherAudioSources;
    bool prepareIOSForRecording;
    bool submitAnalytics;
    bool usePlayerLog;
    bool bakeCollisionMeshes;
    bool forceSingleInstance;
    bool resizableWindow;
    bool useMacAppStoreValidation;
    bool gpuSkinning;
    bool graphicsJobs;
    bool xboxPIXTextureCapture;
    bool xboxEnableAvatar;
    bool xboxEnableKinect;
    bool xboxEnableKinectAutoTracking;
    bool xboxEnableFitness;
    bool visibleInBackground;
    bool allowFullscreenSwitch;
    int macFullscreenMode;
    int d3d9FullscreenMode;
    int d3d11FullscreenMode;
    uint32_t xboxSpeechDB;
    bool xboxEnableHeadOrientation;
    bool xboxEnableGuest;
    bool xboxEnablePIXSampling;
    bool n3dsDisableStereoscopicView;
    bool n3dsEnableSharedListOpt;
    bool n3dsEnableVSync;
    bool uiUse16BitDepthBuffer;
    bool ignoreAlphaClear;
    int xboxOneResolution;
    int xboxOneMonoLoggingLevel;
    int xboxOneLoggingLevel;
    PPtr<Object> ps3SplashScreen;  // a Texture2D
    int videoMemoryForVertexBuffers;
    int psp2PowerMode;
    bool psp2AcquireBGM;
    int wiiUTVResolution;
    int wiiUGamePadMSAA;
    bool wiiUSupportsNunchuk;
    bool wiiUSupportsClassicController;
    bool wiiUSupportsBalanceBoard;
    bool wiiUSupportsMotionPlus;
    bool wiiUSupportsProController;
    bool wiiUAllowScreenCapture;
    int wiiUControllerCount;
    bool m_SupportedAspectRatios[kAspectRatioCount];
    core::string bundleIdentifier;
    core::string bundleVersion;
    std::vector<PPtr<Object> > preloadedAssets;
    bool metroEnableIndependentInputSource;
    bool xboxOneDisableKinectGpuReservation;
    bool singlePassStereoRendering;
    bool protectGraphicsMemory;
    core::string cloudProjectId;
    core::string projectName;
    core::string organizationId;
    bool cloudEnabled;

    // Not serialized: set by the host page, empty otherwise.
    core::string absoluteURL;
    core::string srcValue;
};

// The cursor unit stands above the settings: at start-up it installs the
// function that takes the default cursor's texture (a Texture2D, or null)
// and hot spot. Until then, and after its cleanup, InitDefaultCursors does nothing.
typedef void (*DefaultCursorInstaller)(Object* texture, Vector2f hotspot);
void SetDefaultCursorInstaller(DefaultCursorInstaller installer);

PlayerSettings& GetPlayerSettings();
PlayerSettings* GetPlayerSettingsPtr();

// GetActiveColorSpace (Runtime/Math/ColorSpaceConversion.h) answers -1 while
// no player settings exist, else their validated colour space.
