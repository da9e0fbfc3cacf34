#pragma once
// The audio module as far as it is built: the kit system and the module's
// IAudio (script components' custom filters). InitializeAudioModule creates
// the kit system and publishes the interface (SetIAudio); CleanupAudioModule
// undoes both. RegisterModule_Audio hands them to the module manager; a host
// or test that starts the engine by parts calls them itself. Main thread only.
namespace FMOD { class System; }

void InitializeAudioModule();
void CleanupAudioModule();
// Null outside InitializeAudioModule ... CleanupAudioModule.
FMOD::System* GetAudioKitSystem();
