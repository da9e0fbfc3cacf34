#pragma once
// The baking side of light probes, as far as built data and tests need it:
// from probe positions and their inner cells (four probe indices each),
// the complete tetrahedralization the player walks. Hull rays point away
// from the probes' centroid, scaled so the longest is a unit vector; every
// hull triangle gets an outer cell (cubic form) whose matrix rows give the
// coefficients of t³ + a·t² + b·t + c for the triangle pushed out along the
// rays; neighbours are found by shared faces and hull edges.
#include <cstddef>
#include <cstdint>
#include "Runtime/Camera/LightProbes.h"

// Replaces the cells and hull rays of data (its positions stay). False when
// a face is shared by more than two cells or a cell has no volume.
bool BuildLightProbeTetrahedralization(LightProbes::LightProbeData& data, const int32_t (*cells)[4], size_t cellCount);

// A box of eight probes, probe i at center + halfSize × (±1, ±1, ±1) (bit 0
// of i the x sign, bit 1 y, bit 2 z), cut into six cells around the
// diagonal from probe 0 to probe 7, with its twelve outer cells.
LightProbes::LightProbeData MakeBoxLightProbeData(const Vector3f& center, const Vector3f& halfSize);

// nx × ny × nz probes from origin, spacing apart on each axis (probe x + nx·(y + ny·z)),
// each grid cube cut as the box is.
LightProbes::LightProbeData MakeGridLightProbeData(const Vector3f& origin, const Vector3f& spacing, int nx, int ny, int nz);
