/*
 * Holds the player's settings in a serialized global manager. Reset fills in defaults, one
 * Transfer function describes the stored fields for reading and writing alike, and
 * CheckConsistency and AwakeFromLoad bring loaded values into range and pass them on. Stack-trace
 * types and the default cursor are pushed to the parts of the engine that use them, while the
 * colour space is pulled through a query that InitializeClass installs. Two function pointers, one
 * for the cursor and one for resuming a paused player, are set from outside and skipped while
 * null.
 */
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PlayerLoopSettings.h"
#include <cmath>
#include <cstdlib>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // The stored forms of the small value types the settings hold.
    struct SerializedGUID
    {
        // The wrapper gives the value a stored type name of its own and holds only a pointer, so a
        // read lands directly in the settings object and the wrapper can go away after the call.
        DECLARE_SERIALIZE(GUID)
        KorviGUID* value;
    };
    template<class TransferFunction>
    void SerializedGUID::Transfer(TransferFunction& transfer)
    {
        // The four words are stored as four separately named fields and not as an array, so the
        // bracketed names are part of the format.
        transfer.Transfer(value->data[0], "data[0]");
        transfer.Transfer(value->data[1], "data[1]");
        transfer.Transfer(value->data[2], "data[2]");
        transfer.Transfer(value->data[3], "data[3]");
    }

    struct SerializedVector2f
    {
        DECLARE_SERIALIZE(Vector2f)
        Vector2f* value;
    };
    template<class TransferFunction>
    void SerializedVector2f::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value->x, "x");
        transfer.Transfer(value->y, "y");
    }

    struct SerializedAspectRatios
    {
        // The pointer must lead to an array that has room for each aspect-ratio index, since the
        // enumerators are used as subscripts.
        DECLARE_SERIALIZE(AspectRatios)
        bool* flags;
    };
    template<class TransferFunction>
    void SerializedAspectRatios::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(flags[kAspect4by3], "4:3");
        transfer.Transfer(flags[kAspect5by4], "5:4");
        transfer.Transfer(flags[kAspect16by10], "16:10");
        transfer.Transfer(flags[kAspect16by9], "16:9");
        transfer.Transfer(flags[kAspectOthers], "Others");
        // Five one-byte flags leave the stream at an odd position; this pads it before the next
        // field.
        transfer.Align();
    }

    // The cursor hot spot's node carries this meta flag in the type description.
    const int kCursorHotspotMetaFlag = 0x200000;

    // The active colour space the rest of the engine asks for is the one
    // the installed player settings validate.
    int QueryValidatedColorSpace()
    {
        // Looks the settings up on each call, so the answer follows whichever instance is
        // installed. Without one the caller gets the uninitialized value, not gamma.
        PlayerSettings* settings = GetPlayerSettingsPtr();
        return settings != nullptr ? settings->GetValidatedColorSpace() : kUninitializedColorSpace;
    }
}

PlayerSettings::PlayerSettings(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      companyName(label), productName(label), bundleIdentifier(label), bundleVersion(label),
      cloudProjectId(label), projectName(label), organizationId(label), absoluteURL(label), srcValue(label)
{
    // The hot spot and the aspect-ratio flags are set here and not in Reset, so a later Reset
    // leaves them as they are.
    cursorHotspot = Vector2f(0.0f, 0.0f);
    for (bool& flag : m_SupportedAspectRatios)
        flag = true;
    // A virtual call from a constructor resolves to this class, so exactly the defaults below are
    // applied.
    Reset();
}

void PlayerSettings::Reset()
{
    // Fields that are not named in this function, such as the company and product names, keep
    // their values through a Reset.
    Super::Reset();
    AndroidProfiler = false;
    defaultScreenOrientation = kAutoRotation;
    targetDevice = 2;
    useOnDemandResources = false;
    accelerometerFrequency = 60;
    defaultScreenWidth = 1024;
    defaultScreenHeight = 768;
    defaultScreenWidthWeb = 960;
    defaultScreenHeightWeb = 600;
    m_RenderingPath = kRenderPathForward;
    m_MobileRenderingPath = kRenderPathForward;
    m_ActiveColorSpace = kGammaColorSpace;
    m_MTRendering = true;
    m_MobileMTRendering = false;
    // Replaces the whole list, so it ends up with one entry for each log type whatever its length
    // was before.
    m_StackTraceTypes.assign(kStackTraceTypeCount, kStackTraceLogScriptOnly);
    iosShowActivityIndicatorOnLoading = -1;
    androidShowActivityIndicatorOnLoading = -1;
    nordaShowActivityIndicatorOnLoading = -1;
    iosAppInBackgroundBehavior = 0;
    displayResolutionDialog = 1;
    iosAllowHTTPDownload = true;
    allowedAutorotateToPortrait = true;
    allowedAutorotateToPortraitUpsideDown = true;
    allowedAutorotateToLandscapeRight = true;
    allowedAutorotateToLandscapeLeft = true;
    useOSAutorotation = true;
    use32BitDisplayBuffer = true;
    disableDepthAndStencilBuffers = false;
    defaultIsFullScreen = true;
    defaultIsNativeResolution = true;
    runInBackground = false;
    captureSingleScreen = false;
    overrideIPodMusic = false;
    muteOtherAudioSources = false;
    prepareIOSForRecording = false;
    submitAnalytics = true;
    usePlayerLog = true;
    bakeCollisionMeshes = false;
    forceSingleInstance = false;
    resizableWindow = false;
    useMacAppStoreValidation = false;
    gpuSkinning = false;
    graphicsJobs = false;
    xboxPIXTextureCapture = false;
    xboxEnableAvatar = false;
    xboxEnableKinect = false;
    xboxEnableKinectAutoTracking = false;
    xboxEnableFitness = false;
    visibleInBackground = false;
    allowFullscreenSwitch = true;
    // 0 would not last as a default here: Transfer and SetMacFullscreenMode both turn it into 1.
    macFullscreenMode = 2;
    d3d9FullscreenMode = 1;
    d3d11FullscreenMode = 1;
    xboxSpeechDB = 0;
    xboxEnableHeadOrientation = false;
    xboxEnableGuest = false;
    xboxEnablePIXSampling = false;
    n3dsDisableStereoscopicView = false;
    n3dsEnableSharedListOpt = true;
    n3dsEnableVSync = false;
    uiUse16BitDepthBuffer = false;
    ignoreAlphaClear = false;
    xboxOneResolution = 0;
    xboxOneMonoLoggingLevel = 0;
    xboxOneLoggingLevel = 1;
    videoMemoryForVertexBuffers = 0;
    psp2PowerMode = 0;
    psp2AcquireBGM = true;
    wiiUTVResolution = 0;
    wiiUGamePadMSAA = 1;
    wiiUSupportsNunchuk = false;
    wiiUSupportsClassicController = false;
    wiiUSupportsBalanceBoard = false;
    wiiUSupportsMotionPlus = false;
    wiiUSupportsProController = false;
    wiiUAllowScreenCapture = true;
    wiiUControllerCount = 0;
    bundleIdentifier = "com.Company.ProductName";
    bundleVersion = "1.0";
    metroEnableIndependentInputSource = false;
    xboxOneDisableKinectGpuReservation = false;
    singlePassStereoRendering = false;
    protectGraphicsMemory = false;
    cloudEnabled = false;
}

template<class TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    // The order of the calls, the names and the places of the Align calls together make up the
    // stored format. In a binary stream read without type information, a field that is moved or an
    // Align that is dropped shifts everything after it.
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);

    SerializedGUID guid = {&productGUID};
    transfer.Transfer(guid, "productGUID");
    transfer.Transfer(AndroidProfiler, "AndroidProfiler");
    // Needed after a run of bools: a single byte has gone through, and the integer that follows
    // has to start on an aligned position. The later Align calls do the same for their runs.
    transfer.Align();
    transfer.Transfer(defaultScreenOrientation, "defaultScreenOrientation");
    transfer.Transfer(targetDevice, "targetDevice");
    transfer.Transfer(useOnDemandResources, "useOnDemandResources");
    transfer.Align();
    transfer.Transfer(accelerometerFrequency, "accelerometerFrequency");
    transfer.Align();
    transfer.Transfer(companyName, "companyName");
    transfer.Transfer(productName, "productName");
    transfer.Transfer(defaultCursor, "defaultCursor");
    SerializedVector2f hotspot = {&cursorHotspot};
    transfer.Transfer(hotspot, "cursorHotspot", kCursorHotspotMetaFlag);
    transfer.Transfer(m_VirtualRealitySplashScreen, "m_VirtualRealitySplashScreen");
    transfer.Transfer(defaultScreenWidth, "defaultScreenWidth");
    transfer.Transfer(defaultScreenHeight, "defaultScreenHeight");
    transfer.Transfer(defaultScreenWidthWeb, "defaultScreenWidthWeb");
    transfer.Transfer(defaultScreenHeightWeb, "defaultScreenHeightWeb");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_MobileRenderingPath, "m_MobileRenderingPath");
    transfer.Transfer(m_ActiveColorSpace, "m_ActiveColorSpace");
    transfer.Transfer(m_MTRendering, "m_MTRendering");
    transfer.Transfer(m_MobileMTRendering, "m_MobileMTRendering");
    transfer.Align();
    // The list comes in with whatever length was stored; CheckConsistency brings it to one entry
    // for each log type.
    transfer.Transfer(m_StackTraceTypes, "m_StackTraceTypes");
    transfer.Transfer(iosShowActivityIndicatorOnLoading, "iosShowActivityIndicatorOnLoading");
    transfer.Transfer(androidShowActivityIndicatorOnLoading, "androidShowActivityIndicatorOnLoading");
    transfer.Transfer(nordaShowActivityIndicatorOnLoading, "nordaShowActivityIndicatorOnLoading");
    transfer.Transfer(iosAppInBackgroundBehavior, "iosAppInBackgroundBehavior");
    transfer.Transfer(displayResolutionDialog, "displayResolutionDialog");
    transfer.Transfer(iosAllowHTTPDownload, "iosAllowHTTPDownload");
    transfer.Transfer(allowedAutorotateToPortrait, "allowedAutorotateToPortrait");
    transfer.Transfer(allowedAutorotateToPortraitUpsideDown, "allowedAutorotateToPortraitUpsideDown");
    transfer.Transfer(allowedAutorotateToLandscapeRight, "allowedAutorotateToLandscapeRight");
    transfer.Transfer(allowedAutorotateToLandscapeLeft, "allowedAutorotateToLandscapeLeft");
    transfer.Transfer(useOSAutorotation, "useOSAutorotation");
    transfer.Transfer(use32BitDisplayBuffer, "use32BitDisplayBuffer");
    transfer.Transfer(disableDepthAndStencilBuffers, "disableDepthAndStencilBuffers");
    transfer.Align();
    transfer.Transfer(defaultIsFullScreen, "defaultIsFullScreen");
    transfer.Transfer(defaultIsNativeResolution, "defaultIsNativeResolution");
    transfer.Transfer(runInBackground, "runInBackground");
    transfer.Transfer(captureSingleScreen, "captureSingleScreen");
    // The stored name has spaces and differs from the member, as it does for
    // prepareIOSForRecording below. The string is the key in stored data, so tidying it up would
    // lose the value.
    transfer.Transfer(overrideIPodMusic, "Override IPod Music");
    transfer.Transfer(muteOtherAudioSources, "muteOtherAudioSources");
    transfer.Transfer(prepareIOSForRecording, "Prepare IOS For Recording");
    transfer.Transfer(submitAnalytics, "submitAnalytics");
    transfer.Transfer(usePlayerLog, "usePlayerLog");
    transfer.Transfer(bakeCollisionMeshes, "bakeCollisionMeshes");
    transfer.Transfer(forceSingleInstance, "forceSingleInstance");
    transfer.Transfer(resizableWindow, "resizableWindow");
    transfer.Transfer(useMacAppStoreValidation, "useMacAppStoreValidation");
    transfer.Transfer(gpuSkinning, "gpuSkinning");
    transfer.Transfer(graphicsJobs, "graphicsJobs");
    transfer.Transfer(xboxPIXTextureCapture, "xboxPIXTextureCapture");
    transfer.Transfer(xboxEnableAvatar, "xboxEnableAvatar");
    transfer.Transfer(xboxEnableKinect, "xboxEnableKinect");
    transfer.Transfer(xboxEnableKinectAutoTracking, "xboxEnableKinectAutoTracking");
    transfer.Transfer(xboxEnableFitness, "xboxEnableFitness");
    transfer.Transfer(visibleInBackground, "visibleInBackground");
    transfer.Transfer(allowFullscreenSwitch, "allowFullscreenSwitch");
    transfer.Align();
    transfer.Transfer(macFullscreenMode, "macFullscreenMode");
    // Full-screen capture is not supported any more: whatever pass touched
    // the field, the stored value becomes a full-screen window.
    if (macFullscreenMode == 0)
        macFullscreenMode = 1;
    transfer.Transfer(d3d9FullscreenMode, "d3d9FullscreenMode");
    transfer.Transfer(d3d11FullscreenMode, "d3d11FullscreenMode");
    transfer.Align();
    transfer.Transfer(xboxSpeechDB, "xboxSpeechDB");
    transfer.Transfer(xboxEnableHeadOrientation, "xboxEnableHeadOrientation");
    transfer.Align();
    transfer.Transfer(xboxEnableGuest, "xboxEnableGuest");
    transfer.Align();
    transfer.Transfer(xboxEnablePIXSampling, "xboxEnablePIXSampling");
    transfer.Align();
    transfer.Transfer(n3dsDisableStereoscopicView, "n3dsDisableStereoscopicView");
    transfer.Transfer(n3dsEnableSharedListOpt, "n3dsEnableSharedListOpt");
    transfer.Transfer(n3dsEnableVSync, "n3dsEnableVSync");
    transfer.Transfer(uiUse16BitDepthBuffer, "uiUse16BitDepthBuffer");
    transfer.Transfer(ignoreAlphaClear, "ignoreAlphaClear");
    transfer.Align();
    transfer.Transfer(xboxOneResolution, "xboxOneResolution");
    transfer.Transfer(xboxOneMonoLoggingLevel, "xboxOneMonoLoggingLevel");
    transfer.Transfer(xboxOneLoggingLevel, "xboxOneLoggingLevel");
    transfer.Transfer(ps3SplashScreen, "ps3SplashScreen");
    transfer.Transfer(videoMemoryForVertexBuffers, "videoMemoryForVertexBuffers");
    transfer.Transfer(psp2PowerMode, "psp2PowerMode");
    transfer.Transfer(psp2AcquireBGM, "psp2AcquireBGM");
    transfer.Align();
    transfer.Transfer(wiiUTVResolution, "wiiUTVResolution");
    transfer.Transfer(wiiUGamePadMSAA, "wiiUGamePadMSAA");
    transfer.Transfer(wiiUSupportsNunchuk, "wiiUSupportsNunchuk");
    transfer.Transfer(wiiUSupportsClassicController, "wiiUSupportsClassicController");
    transfer.Transfer(wiiUSupportsBalanceBoard, "wiiUSupportsBalanceBoard");
    transfer.Transfer(wiiUSupportsMotionPlus, "wiiUSupportsMotionPlus");
    transfer.Transfer(wiiUSupportsProController, "wiiUSupportsProController");
    transfer.Transfer(wiiUAllowScreenCapture, "wiiUAllowScreenCapture");
    transfer.Align();
    transfer.Transfer(wiiUControllerCount, "wiiUControllerCount");
    // Passes the array itself, so a read changes the member's flags in place.
    SerializedAspectRatios ratios = {m_SupportedAspectRatios};
    transfer.Transfer(ratios, "m_SupportedAspectRatios");
    transfer.Transfer(bundleIdentifier, "bundleIdentifier");
    transfer.Transfer(bundleVersion, "bundleVersion");
    transfer.Transfer(preloadedAssets, "preloadedAssets");
    transfer.Transfer(metroEnableIndependentInputSource, "metroEnableIndependentInputSource");
    transfer.Transfer(xboxOneDisableKinectGpuReservation, "xboxOneDisableKinectGpuReservation");
    transfer.Align();
    transfer.Transfer(singlePassStereoRendering, "singlePassStereoRendering");
    transfer.Transfer(protectGraphicsMemory, "protectGraphicsMemory");
    transfer.Align();
    transfer.Align();
    transfer.Transfer(cloudProjectId, "cloudProjectId");
    transfer.Transfer(projectName, "projectName");
    transfer.Transfer(organizationId, "organizationId");
    transfer.Transfer(cloudEnabled, "cloudEnabled");
}

IMPLEMENT_OBJECT_SERIALIZE(PlayerSettings)

void PlayerSettings::InitializeClass()
{
    // A value stored under the second name is read into the field that Transfer knows by the
    // third. The third string must match the one in Transfer exactly, so a field renamed there
    // needs a change here as well.
    RegisterAllowNameConversion("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    RegisterAllowNameConversion("PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb");
    RegisterAllowNameConversion("PlayerSettings", "iPhoneBundleIdentifier", "bundleIdentifier");
    RegisterAllowNameConversion("PlayerSettings", "iPhoneBundleVersion", "bundleVersion");
    RegisterAllowNameConversion("PlayerSettings", "enableHWStatistics", "submitAnalytics");
    // Hands over a function and not a value: the answer depends on the installed settings and the
    // graphics capabilities at the time of asking.
    SetValidatedColorSpaceQuery(QueryValidatedColorSpace);
}

void PlayerSettings::PostInitializeClass()
{
    // Having no installed settings is allowed and means no cursor is set. Unlike AwakeFromLoad,
    // this path does not ask for a graphics device first.
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->InitDefaultCursors();
}

void PlayerSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // Brings stored numbers into the enum's range, so that later casts give a real enumerator. The
    // count value is one past the last valid one, so anything at or above it becomes count - 1;
    // the colour space is treated the same way.
    if (m_RenderingPath < kRenderPathVertex)
        m_RenderingPath = kRenderPathVertex;
    if (m_RenderingPath >= kRenderPathCount)
        m_RenderingPath = kRenderPathCount - 1;
    if (m_ActiveColorSpace < kGammaColorSpace)
        m_ActiveColorSpace = kGammaColorSpace;
    if (m_ActiveColorSpace >= kMaxColorSpace)
        m_ActiveColorSpace = kMaxColorSpace - 1;
    // A shorter list keeps its entries and gets script-only for the missing ones; a longer list is
    // cut at the end.
    if (m_StackTraceTypes.size() != kStackTraceTypeCount)
        m_StackTraceTypes.resize(kStackTraceTypeCount, kStackTraceLogScriptOnly);
}

void PlayerSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Without a graphics device the cursor step is left out, while the stack-trace types below are
    // applied in any case.
    if ((mode == 1 || mode == 2) && IsGfxDevice())
        InitDefaultCursors();
    // Both bounds matter: the list is as long as the stored data made it until CheckConsistency
    // has run, and there are no log types beyond the count.
    for (int type = 0; type < kStackTraceTypeCount && type < static_cast<int>(m_StackTraceTypes.size()); type++)
        SetStackTraceLogType(static_cast<LogType>(type), static_cast<StackTraceLogType>(m_StackTraceTypes[type]));
}

ColorSpace PlayerSettings::GetValidatedColorSpace() const
{
    // Linear needs hardware that can read and write sRGB. The fallback only changes the answer;
    // m_ActiveColorSpace keeps linear, so the choice is not lost when the settings are saved.
    if (m_ActiveColorSpace == kLinearColorSpace && !GetGraphicsCaps().hasSRGBReadWrite)
        return kGammaColorSpace;
    return static_cast<ColorSpace>(m_ActiveColorSpace);
}

StackTraceLogType PlayerSettings::GetStackTraceType(LogType type) const
{
    // An out-of-range type is answered with no stack trace, and the setter ignores it, both
    // without a message. The list's real length is the limit, so a short list is no problem
    // either.
    if (type < 0 || type >= static_cast<int>(m_StackTraceTypes.size()))
        return kStackTraceLogNone;
    return static_cast<StackTraceLogType>(m_StackTraceTypes[type]);
}

void PlayerSettings::SetStackTraceType(LogType type, StackTraceLogType mode)
{
    if (type < 0 || type >= static_cast<int>(m_StackTraceTypes.size()))
        return;
    // Two places must agree: the list is what gets stored and what GetStackTraceType reports, and
    // the call after it makes the change take effect in logging.
    m_StackTraceTypes[type] = mode;
    SetStackTraceLogType(type, mode);
}

void PlayerSettings::SetMacFullscreenMode(int mode)
{
    // The same replacement as in Transfer, here with a warning because a caller asked for the
    // mode. Other values are stored without a range check.
    if (mode == 0)
    {
        WarningString("MacFullscreenMode.CaptureDisplay is deprecated and no longer supported. Will use MacFullscreenMode.FullscreenWindow instead.");
        mode = 1;
    }
    macFullscreenMode = mode;
}

bool PlayerSettings::GetAutoRotationAllowed(int orientation) const
{
    // The numbering is 0 portrait, 1 upside down, 2 landscape right, 3 landscape left.
    // SetAutoRotationAllowed uses the same numbers, and the two have to stay in step.
    switch (orientation)
    {
        case 0: return allowedAutorotateToPortrait;
        case 1: return allowedAutorotateToPortraitUpsideDown;
        case 2: return allowedAutorotateToLandscapeRight;
        case 3: return allowedAutorotateToLandscapeLeft;
        default:
            ErrorString("orientation out of range");
            return false;
    }
}

void PlayerSettings::SetAutoRotationAllowed(int orientation, bool enabled)
{
    switch (orientation)
    {
        case 0: allowedAutorotateToPortrait = enabled; break;
        case 1: allowedAutorotateToPortraitUpsideDown = enabled; break;
        case 2: allowedAutorotateToLandscapeRight = enabled; break;
        case 3: allowedAutorotateToLandscapeLeft = enabled; break;
        default: ErrorString("orientation out of range, ignoring"); break;
    }
    // Auto-rotation needs at least one allowed orientation. If portrait is the only one left and
    // is switched off with orientation 0, all four are false, the error is logged and portrait
    // comes back on, so the call changes nothing. With a fixed default orientation all four may
    // stay off. The check also runs after an out-of-range number.
    if (defaultScreenOrientation == kAutoRotation && !allowedAutorotateToPortrait && !allowedAutorotateToPortraitUpsideDown &&
        !allowedAutorotateToLandscapeRight && !allowedAutorotateToLandscapeLeft)
    {
        ErrorString("all orientations are disabled for auto-rotation. Enabling Portrait");
        allowedAutorotateToPortrait = true;
    }
}

bool PlayerSettings::DoesSupportResolution(int width, int height) const
{
    static const float kRatios[] = {4.0f / 3.0f, 5.0f / 4.0f, 16.0f / 10.0f, 16.0f / 9.0f};
    // Runs parallel to kRatios: entry i is the flag for ratio i, so both arrays have to be changed
    // together.
    static const AspectRatioIndex kFlags[] = {kAspect4by3, kAspect5by4, kAspect16by10, kAspect16by9};
    // Wide enough for sizes that miss their ratio slightly: 1366 by 768 is 1.7786 against 1.7778
    // for 16:9. The ranges around 4:3 and 5:4 overlap, because those two ratios are only 0.083
    // apart.
    const float kTolerance = 0.05f;
    bool matchedKnownRatio = false;
    // A zero height would be a division by zero. With either side at 0 no ratio is compared, and
    // the Others flag decides.
    if (width != 0 && height != 0)
    {
        // Both sides are cast before dividing; in integers 1920 / 1080 would be 1.
        const float aspect = static_cast<float>(width) / static_cast<float>(height);
        for (int i = 0; i < 4; i++)
        {
            if (std::fabs(aspect - kRatios[i]) < kTolerance)
            {
                if (m_SupportedAspectRatios[kFlags[i]])
                    return true;
                // A match that is switched off does not end the search, because the next ratio may
                // match too. 1290 by 1000 is 1.29, within 0.05 of both 4:3 and 5:4, so it is
                // supported if either flag is on.
                matchedKnownRatio = true;
            }
        }
    }
    // A known ratio that is switched off does not fall back to Others: 1920 by 1080 is refused
    // with 16:9 off, even if Others is on.
    if (matchedKnownRatio)
        return false;
    // Reached only when no listed ratio was close, as with 2560 by 1080, which is 2.37.
    return m_SupportedAspectRatios[kAspectOthers];
}

namespace
{
    DefaultCursorInstaller s_DefaultCursorInstaller = nullptr;
}

// Only stores the pointer. A cursor that should appear needs InitDefaultCursors to run after this;
// an earlier run with no installer did nothing and is not repeated here.
void SetDefaultCursorInstaller(DefaultCursorInstaller installer)
{
    s_DefaultCursorInstaller = installer;
}

void PlayerSettings::InitDefaultCursors()
{
    if (s_DefaultCursorInstaller != nullptr)
        s_DefaultCursorInstaller(defaultCursor, cursorHotspot);
}

// For callers that know the settings are installed, as a reference cannot express their absence.
// The cast is unchecked and relies on this manager slot holding a PlayerSettings.
PlayerSettings& GetPlayerSettings()
{
    return static_cast<PlayerSettings&>(GetManagerFromContext(ManagerContext::kPlayerSettings));
}

// The form for callers that may run without settings; those in this file test the result for null
// before using it.
PlayerSettings* GetPlayerSettingsPtr()
{
    return static_cast<PlayerSettings*>(GetManagerPtrFromContext(ManagerContext::kPlayerSettings));
}


void RegisterClass_PlayerSettings()
{
    RegisterInitializeClassCallback(PlayerSettings::GetClassIDStatic(), &PlayerSettings::RegisterClass,
                                    &PlayerSettings::InitializeClass, &PlayerSettings::PostInitializeClass,
                                    &PlayerSettings::CleanupClass);
}

namespace
{
    // Stays null until the player loop installs its function; a program without the player can
    // still change the setting, and nothing is resumed.
    void (*s_RunInBackgroundResume)() = nullptr;
}

void SetRunInBackgroundResumeFunction(void (*resume)())
{
    s_RunInBackgroundResume = resume;
}

bool GetPlayerSettingsRunInBackground()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->runInBackground;
}

void SetPlayerSettingsRunInBackground(bool value)
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // Setting the value it already has does nothing, so repeated calls with true do not resume the
    // player again.
    if (settings == nullptr || settings->runInBackground == value)
        return;
    // A VR device that handles the application's focus keeps the setting.
    if (IVRDevice* vr = GetIVRDevice())
        if (vr->GetOverrideApplicationPause())
            return;
    // Stored before the resume function runs, so that a function that asks for the setting sees
    // the new value.
    settings->runInBackground = value;
    // Only turning the setting on has this follow-up; turning it off does not pause the player
    // from here.
    if (value && s_RunInBackgroundResume != nullptr)
        s_RunInBackgroundResume();
}
