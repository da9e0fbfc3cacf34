#pragma once
// Shared by the audio kit's fuzz targets: one kit system on the pull output
// (blocks rendered on request, no device), made on first use.
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"

inline FMOD::System* FuzzAudioKitPullSystem()
{
    static FMOD::System* s_System = nullptr;
    if (s_System == nullptr)
    {
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
        FMOD_System_Create(&s_System);
        s_System->setDSPBufferSize(4096, 2);
        s_System->init(8, 0, nullptr);
    }
    return s_System;
}
