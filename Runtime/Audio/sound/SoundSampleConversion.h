#pragma once
// Conversion between a sound's stored samples and normalised floats, for
// the clip data of scripts. Formats are the kit's: 1 (8-bit signed), 2
// (16-bit signed), 3 (24-bit signed, 3 bytes little-endian), 5 (float,
// copied as whole 4-byte units). To float scales by 2^-7, 2^-15 or 2^-23;
// from float scales by 128, 32768 or 8388608 and saturates to the format's
// range, so full scale +1.0 stays the largest positive sample instead of
// wrapping to the most negative one. Any thread.
#include <cstddef>
#include <cstdint>
#include "External/FMOD/fmod.hpp"

// Stored bytes [begin, end) to floats at out (one float per sample). An
// unsupported format logs "Conversion from this format NOT supported" and
// writes nothing.
void ArrayToNormFloat(FMOD_SOUND_FORMAT format, const void* begin, const void* end, float* out);
// Floats [begin, end) to stored samples at out; an unsupported format does nothing.
void ArrayFromNormFloat(FMOD_SOUND_FORMAT format, const float* begin, const float* end, void* out);
