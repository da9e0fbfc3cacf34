#pragma once
// The attenuation curve lights share with the built-in attenuation texture,
// the render-mode bias of light sorting, and whether a light can light
// anything at all. Pure functions; any thread.
#include <cstdint>
#include "Runtime/Camera/LightAttenuation.h"

class Light;

// 25 / range²: the quadratic factor of the curve 1 / (1 + 25 x), x = d²/range².
float CalculateLightQuadFac(float range);

// Four lanes: 1 / (1 + d² · 25 / range²), through a reciprocal estimate
// refined twice by Newton steps. The SSE (x86_64), NEON (ARM) and portable
// forms give the same bits.
void LightAttenuateApprox(const float* distanceSquared, const float* rangeSquared, float* out);
// The scalar portable form of one lane (what every vector form must match).
float LightAttenuateApproxScalar(float distanceSquared, float rangeSquared);


// auto 0, force pixel +1000, force vertex -1000: sorts forced lights to
// either end of an object's light list.
float GetRenderModeSortBias(int renderMode);

// A spot light needs a range and an angle of at least 0.001, a point light a range above 1e-8.
bool IsLightValidToRender(const Light& light);
