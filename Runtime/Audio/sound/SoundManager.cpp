#include "Runtime/Audio/sound/SoundManager.h"

// Sounds carry no owner record yet (it comes with the sound handles), so
// there is no root to push: the kit's memory stays with the audio manager.
FMOD_RESULT SoundManager::OnCreateSoundPushAllocation(void*)
{
    return FMOD_OK;
}

FMOD_RESULT SoundManager::OnCreateSoundPopAllocation()
{
    return FMOD_OK;
}
