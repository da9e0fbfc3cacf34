#pragma once
// The audio module: registers the audio classes and bindings with the
// module manager and publishes the one AudioModule as IAudio.
// InitializeAudioModule creates and installs it (SetIAudio);
// CleanupAudioModule frees it and installs null. RegisterModule_Audio hands
// them to the module manager; a host or test that starts the engine by
// parts calls them itself. Main thread only.
namespace FMOD { class System; }

void InitializeAudioModule();
void CleanupAudioModule();
// The audio manager's kit system; null without a manager or while its kit
// is not created.
FMOD::System* GetAudioKitSystem();
// The allocation roots made current while the built-in filters' units
// ("AudioSource filters") and the script filters' units ("OnAudioFilterRead
// filters") are created.
const void* GetAudioSourceFilterRoot();
const void* GetAudioCustomFilterRoot();

// The audio classes in the module's registration order, as the module
// registers them (names only; those not built yet are registered by the
// class registry's list of unbuilt classes).
extern const char* const kAudioModuleClassOrder[18];
