#pragma once
// The owner of the kit sounds the audio manager's kit runs: created by a
// successful kit initialisation, deleted when the kit closes. So far it
// keeps the allocation root that the kit's sound-creation callback pushes
// and pops around each sound it makes; the sound handles, their loading
// and disposal arrive with the clips. Main thread, except the two
// allocation calls, which run on the kit thread creating the sound.
#include "External/FMOD/fmod.hpp"

class SoundManager
{
public:
    SoundManager() {}
    ~SoundManager() {}
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Once per frame after the audio manager's update.
    void Update() {}

    // Makes the owner of the sound being created (its user data) the
    // allocation root of the kit's memory until the matching pop.
    static FMOD_RESULT OnCreateSoundPushAllocation(void* userData);
    static FMOD_RESULT OnCreateSoundPopAllocation();
};
