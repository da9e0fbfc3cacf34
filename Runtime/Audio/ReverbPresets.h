#pragma once
// The 27 reverb presets (0 to 26) shared by the reverb filter and the reverb
// zone, as kit reverb property records. Row 0 is the "off" row (room and room
// HF at -10000); it is also the base of the user preset of a zone. Any preset
// number outside 0..26 means the user preset: the component's own values.
#include "External/FMOD/fmod.hpp"

enum
{
    kReverbPresetCount = 27,
    // The number the components store for their own values; any number
    // outside the table is taken the same way.
    kReverbPresetUser = 27
};

extern const FMOD_REVERB_PROPERTIES ReverbPresets[kReverbPresetCount];

// The row of preset, or null for the user preset (any value outside 0..26,
// negative ones included, which must never index the table).
inline const FMOD_REVERB_PROPERTIES* GetReverbPresetRow(int preset)
{
    return preset >= 0 && preset < kReverbPresetCount ? &ReverbPresets[preset] : nullptr;
}
