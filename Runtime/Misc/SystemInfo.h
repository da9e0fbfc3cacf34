#pragma once
// What the engine and the scripts ask about the system.
//
// The platform-independent half (platform numbers, languages, capability
// answers) and the stored folders are defined in Runtime/Misc; the device
// half (operating system, memory, processors, device identity, the current
// language) is answered by the platform layer, which also sets the folders
// once it knows them. Main thread unless a function says otherwise.
#include "Runtime/Core/Containers/String.h"

// The script API's platform numbers; only the ones this player tests.
enum RuntimePlatform
{
    kOSXPlayer = 1,
    kWindowsPlayer = 2,
    kOSXWebPlayer = 3,
    kOSXDashboardPlayer = 4,
    kWindowsWebPlayer = 5,
    kLinuxPlayer = 13,
    kTelvoraTVPlayer = 28
};

// The script API's language enumeration (0 to 42).
enum SystemLanguage
{
    kSystemLanguageAfrikaans = 0,
    kSystemLanguageChinese = 6,
    kSystemLanguageEnglish = 10,
    kSystemLanguageSerboCroatian = 31,
    kSystemLanguageChineseSimplified = 40,
    kSystemLanguageChineseTraditional = 41,
    kSystemLanguageUnknown = 42,
    kSystemLanguageCount = 43
};

namespace systeminfo
{
    // ---- platform and languages (any thread) ----
    RuntimePlatform GetRuntimePlatform();
    // "TelvoraTVPlayer" for this player's number, "Unknown" for the others.
    const char* GetRuntimePlatformString(RuntimePlatform platform);
    const char* GetRuntimePlatformString();
    bool IsPlatformStandalone(RuntimePlatform platform);
    bool IsPlatformWebPlayer(RuntimePlatform platform);
    int GetOperatingSystemFamily();
    bool IsHandheldPlatform();
    bool SupportsLocationService();
    bool SupportsVibration();
    // Whether the audio kit sees an output device. The audio module, which
    // sits above this layer, installs how it counts them (main thread); none
    // installed: no audio.
    bool SupportsAudio();
    void SetAudioDeviceCountFunction(int (*count)());

    // Case-sensitive prefix rules; kSystemLanguageUnknown when none applies.
    SystemLanguage ISOToSystemLanguage(const core::string& code);
    // Empty for 40, 41, 42 and anything outside 0 to 42.
    const char* GetSystemLanguageCulture(int language);
    const char* GetSystemLanguageString(int language);

    // ---- folders ----
    // Empty when unknown.
    core::string GetPersistentDataPath();
    core::string GetTemporaryCachePath();
    // Set by the platform layer; the temporary cache path becomes
    // "<persistent>/temp" unless set on its own afterwards.
    void SetPersistentDataPath(const core::string& path);
    void SetTemporaryCachePath(const core::string& path);
    // The device's language, as the platform layer stored it; English until
    // then. Any thread.
    SystemLanguage GetSystemLanguage();
    void StoreSystemLanguage(SystemLanguage language);

    // ---- the device half, answered by the platform layer ----
    core::string GetOperatingSystem();
    int GetPhysicalMemoryMB();
    int GetExecutableSizeMB();
    int GetUsedVirtualMemoryMB();
    // Processors the device layer may spread work over; a positive override
    // (tests, a host that knows better) replaces the machine's count.
    int GetProcessorCount();
    int GetPhysicalProcessorCount();
    void SetProcessorCountOverride(int count);
    core::string GetProcessorType();
    int GetProcessorFrequencyMHz();
    core::string GetDeviceName();
    core::string GetDeviceSystemName();
    core::string GetDeviceModel();
    core::string GetDeviceSystemVersion();
    core::string GetDeviceUniqueIdentifier();
    bool SupportsAccelerometer();
}
