#pragma once
// Hooks of our audio kit layer that the kit itself does not have: which
// back-end and output the next system gets, the pull output's render call,
// the recording fake's log and scripted results, and a single-unit process
// call for tests. Tests, tools and the demo include this; the engine's audio
// code includes only fmod.hpp.
#include "External/FMOD/fmod.hpp"
#include <string>
#include <vector>

namespace AudioKitLayer
{
    enum class Backend
    {
        // Mixes and plays through the output chosen at init: SDL 1.2 for the
        // default output, a paced thread of its own for no sound.
        Real,
        // The same objects, with every call logged and answered by a scripted
        // result when one is queued; no drivers and no thread (pull output;
        // non-blocking opens finish inside createSound).
        Recording
    };
    enum class OutputOverride
    {
        None,
        // No thread: RenderBlocks mixes; the clock advances by exactly the
        // blocks rendered.
        Pull
    };

    // What FMOD_System_Create makes next (until changed; default Real, None).
    void SetNextSystem(Backend backend, OutputOverride output);

    // The environment variable naming a WAV file that receives the final mix
    // of every system as it is produced (32-bit float; sizes written on close).
    constexpr const char* kWavTeeVariable = "KORVI_AUDIO_WAV";

    // Pull output: mixes `blocks` blocks; `destination` (optional) receives
    // blocks x block length x speakers interleaved floats.
    FMOD_RESULT RenderBlocks(FMOD::System* system, unsigned int blocks, std::vector<float>* destination);

    // The recording fake's log, one "Class::call(args)" entry per call;
    // taking it clears it.
    std::vector<std::string> TakeLog(FMOD::System* system);
    // The next `times` calls named `call` ("System::init") return `result`
    // without doing anything.
    void ScriptResult(FMOD::System* system, const std::string& call, FMOD_RESULT result, int times = 1);
    // The recording fake's output drivers, each with its GUID (it has none
    // unless given; getNumDrivers and getDriverInfo answer from these).
    FMOD_RESULT SetRecordingDrivers(FMOD::System* system, const std::vector<FMOD_GUID>& drivers);
    // Raises the system callback's device-list change (type 0), which SDL 1.2
    // never reports itself.
    FMOD_RESULT RaiseDeviceListChanged(FMOD::System* system);

    // The level last given to FMOD_Debug_SetLevel.
    unsigned int GetDebugLevel();

    // One block through one unit, as the mixer runs it (the output starts as
    // a copy of the input; a bypassed unit passes it through).
    FMOD_RESULT ProcessUnit(FMOD::DSP* dsp, float* inBuffer, float* outBuffer, unsigned int length, int inChannels, int outChannels);
}
