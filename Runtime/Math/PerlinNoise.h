#pragma once
// Two-dimensional gradient noise (the improved noise of 2002 over its fixed
// permutation), used by scripts, detail meshes and the tree pass. It is
// evaluated at (|x|, |y|, 0), so it is mirrored about both axes, and it
// repeats every 256 units on each axis. It is 0 at every lattice point and
// stays roughly within -1..1; callers apply their own offset and scale.
// Pure and thread-safe: the table is constant.
namespace PerlinNoise
{
    float Noise(float x, float y);
}
