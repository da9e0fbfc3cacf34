#include "Runtime/Math/PerlinNoise.h"
#include <cmath>
#include <cstdint>

namespace
{
    // The reference permutation twice in a row, so that an index of up to
    // 511 (the largest the hashes below form: 255 + 255 + 1) needs no wrap.
#define KORVI_NOISE_PERMUTATION                                                                                                        \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, \
        148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125,      \
        136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105,    \
        92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135,  \
        130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, \
        212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101,  \
        155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242, \
        193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, 184, 84,   \
        204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61,   \
        156, 180
    const int32_t kPermutation[512] = {KORVI_NOISE_PERMUTATION, KORVI_NOISE_PERMUTATION};
#undef KORVI_NOISE_PERMUTATION

    float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

    float Lerp(float t, float a, float b) { return a + t * (b - a); }

    // The cell's index in the table: its integer part modulo 256. Taken in
    // floats, so a magnitude beyond the int range (which has no fraction
    // left) or a value that is not a number never reaches an int conversion
    // it would overflow.
    int32_t CellIndex(float cell)
    {
        const float wrapped = std::fmod(cell, 256.0f);
        return wrapped >= 0.0f && wrapped < 256.0f ? static_cast<int32_t>(wrapped) : 0;
    }

    // The gradient of the hash's cell corner dotted with (a, b, 0).
    float Grad(int32_t hash, float a, float b)
    {
        const int32_t h = hash & 15;
        float first = h < 8 ? a : b;
        float second = h < 4 ? b : (h == 12 || h == 14 ? a : 0.0f);
        if (h & 1)
            first = -first;
        if (h & 2)
            second = -second;
        return first + second;
    }
}

namespace PerlinNoise
{
    float Noise(float x, float y)
    {
        x = std::fabs(x);
        y = std::fabs(y);
        const float cellX = std::trunc(x), cellY = std::trunc(y);
        const int32_t X = CellIndex(cellX), Y = CellIndex(cellY);
        const float fx = x - cellX, fy = y - cellY;
        // Only the weights are clamped; the gradients take the fractions as
        // they are.
        const float u = Fade(fx < 1.0f ? fx : 1.0f);
        const float v = Fade(fy < 1.0f ? fy : 1.0f);
        const int32_t A = kPermutation[X] + Y, B = kPermutation[X + 1] + Y;
        const int32_t AA = kPermutation[A], BA = kPermutation[B], AB = kPermutation[A + 1], BB = kPermutation[B + 1];
        return Lerp(v, Lerp(u, Grad(kPermutation[AA], fx, fy), Grad(kPermutation[BA], fx - 1.0f, fy)),
                    Lerp(u, Grad(kPermutation[AB], fx, fy - 1.0f), Grad(kPermutation[BB], fx - 1.0f, fy - 1.0f)));
    }
}
