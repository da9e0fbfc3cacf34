#pragma once
// A particle module's curve (MinMaxCurve) and colour (MinMaxGradient) values
// as scripts pass them by reference, copied whole into and out of the
// engine's values. The managed structs hold references to AnimationCurve
// and Gradient objects, so their memory is opaque here: fields are reached
// at the offsets the particle script-class table resolved by name, and a
// reference is stored through the collector's barrier. Main thread.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"
#include "Runtime/Scripting/ScriptingTypes.h"

struct ScriptingMinMaxCurve
{
    unsigned char bytes[1];
};
struct ScriptingMinMaxGradient
{
    unsigned char bytes[1];
};

// The managed structs' field order, for the size checks only (never read
// by position): 24 and 44 bytes on the 32-bit target.
struct MonoMinMaxCurve
{
    int32_t mode;
    float multiplier;
    ScriptingObjectPtr minCurve;
    ScriptingObjectPtr maxCurve;
    float minConstant;
    float maxConstant;
};
struct MonoMinMaxGradient
{
    int32_t mode;
    ScriptingObjectPtr minGradient;
    ScriptingObjectPtr maxGradient;
    ColorRGBAf minColor;
    ColorRGBAf maxColor;
};

// Replaces the engine value by the script's: mode 0 a constant, 1 one curve
// times the multiplier, 2 two curves times it, any other two constants
// (stored as single keys over the larger constant, at least 0.001). A
// missing curve is a single key of 1; the scalar is set last.
void ScriptToMinMaxCurve(const ScriptingMinMaxCurve& in, MinMaxCurve& out);
// Fills the fields of the script's value that the engine's mode names (new
// AnimationCurve objects for curves); the others keep what the caller passed.
void MinMaxCurveToScript(const MinMaxCurve& in, ScriptingMinMaxCurve& out);
// Replaces the parts of the engine value the script's mode uses: 0 the max
// colour, 2 both colours, 1 the max gradient, any other both gradients (a
// missing gradient is the default white one).
void ScriptToMinMaxGradient(const ScriptingMinMaxGradient& in, MinMaxGradient& out);
void MinMaxGradientToScript(const MinMaxGradient& in, ScriptingMinMaxGradient& out);
