/*
 * Defines Vector2f's shared constants; constant arguments to a constexpr constructor make them
 * ready before any dynamic initialisation runs.
 */
#include "Runtime/Math/Vector2.h"
#include <limits>

const float Vector2f::epsilon = 0.00001F;
const float Vector2f::infinity = std::numeric_limits<float>::infinity();
const Vector2f Vector2f::infinityVec(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
const Vector2f Vector2f::zero(0.0F, 0.0F);
const Vector2f Vector2f::one(1.0F, 1.0F);
const Vector2f Vector2f::xAxis(1.0F, 0.0F);
const Vector2f Vector2f::yAxis(0.0F, 1.0F);
