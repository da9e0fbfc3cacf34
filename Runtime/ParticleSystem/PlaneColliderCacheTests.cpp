// The collision plane cache: cells and direction codes of the keys, the key
// hash checked against a second, independent MurmurHash64A written here,
// marker keys that a runaway position can produce, and store/find.
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include "Runtime/ParticleSystem/PlaneColliderCache.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace
{
    // The reference algorithm, written from its description: 8-byte words
    // read little-endian, the tail folded in byte by byte.
    uint64_t ReferenceMurmur64A(const unsigned char* data, size_t len, uint64_t seed)
    {
        const uint64_t m = 0xc6a4a7935bd1e995ULL;
        // The length enters the starting state, so inputs that differ only in their number of
        // trailing zero bytes still hash differently.
        uint64_t h = seed ^ (len * m);
        size_t i = 0;
        for (; i + 8 <= len; i += 8)
        {
            uint64_t k = 0;
            memcpy(&k, data + i, 8);
            k *= m;
            k ^= k >> 47;
            k *= m;
            h ^= k;
            h *= m;
        }
        // Each case falls into the next, so a tail of n bytes enters at case n and folds in all of
        // them. The 12 bytes of a cell key make one full word and a tail of 4. The multiplication
        // sits in case 1, so it runs once for any tail and not at all when the length is a
        // multiple of 8.
        switch (len & 7)
        {
            case 7: h ^= uint64_t(data[i + 6]) << 48; [[fallthrough]];
            case 6: h ^= uint64_t(data[i + 5]) << 40; [[fallthrough]];
            case 5: h ^= uint64_t(data[i + 4]) << 32; [[fallthrough]];
            case 4: h ^= uint64_t(data[i + 3]) << 24; [[fallthrough]];
            case 3: h ^= uint64_t(data[i + 2]) << 16; [[fallthrough]];
            case 2: h ^= uint64_t(data[i + 1]) << 8; [[fallthrough]];
            case 1: h ^= uint64_t(data[i]); h *= m;
        }
        h ^= h >> 47;
        h *= m;
        h ^= h >> 47;
        return h;
    }

    // Gives the key with direction code 0, which is the key of movement along positive x. Tests of
    // other directions XOR their code into it.
    uint64_t CellKey(int32_t i, int32_t j, int32_t k)
    {
        const int32_t cell[3] = {i, j, k};
        unsigned char bytes[12];
        memcpy(bytes, cell, 12);  // the test host is little-endian
        return ReferenceMurmur64A(bytes, 12, 0xDEADBEEF186726FEULL);
    }
}

TEST(ParticleSystemPlaneCache, KeyHashMatchesAnIndependentImplementation)
{
    // The literal pins the reference hash itself, so the comparisons that follow do not rest on
    // two computed values alone.
    EXPECT_EQ(0x463564B6713E957BULL, CellKey(0, 0, 0));
    EXPECT_EQ(CellKey(0, 0, 0), ComputeHash(Vector3f(0.5F, 0.5F, 0.5F), Vector3f(1.0F, 0.0F, 0.0F), 1.0F));
    const unsigned char text[] = "particles!";
    // Lengths 0 to 10 cover the empty input, every tail from 1 to 7 bytes, one exact word, and a
    // word followed by a tail.
    for (size_t len = 0; len <= 10; ++len)
        EXPECT_EQ(ReferenceMurmur64A(text, len, 42), MurmurHash64A(text, len, 42)) << len;
}

TEST(ParticleSystemPlaneCache, CellsAreFlooredAndFourTimesAsTall)
{
    struct Case { Vector3f position; int32_t i, j, k; };
    // With cell size 1, y is divided by 4: 3.9 gives 0.975 and cell 0, 4.0 gives cell 1, and -0.1
    // gives -0.025, which floors to -1. Plain truncation would fail the two rows with negative
    // fractions, and the last two rows check the NaN and saturated conversions.
    const Case cases[] = {
        {Vector3f(0.5F, 0.0F, 0.0F), 0, 0, 0},
        {Vector3f(-0.5F, 0.0F, 0.0F), -1, 0, 0},
        {Vector3f(0.0F, 3.9F, 0.0F), 0, 0, 0},
        {Vector3f(0.0F, 4.0F, 0.0F), 0, 1, 0},
        {Vector3f(0.0F, -0.1F, 2.5F), 0, -1, 2},
        {Vector3f(std::numeric_limits<float>::quiet_NaN(), 0.0F, 0.0F), 0, 0, 0},
        {Vector3f(1e30F, -1e30F, 0.0F), INT32_MAX, INT32_MIN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellKey(c.i, c.j, c.k) ^ 0u, ComputeHash(c.position, Vector3f(1.0F, 0.0F, 0.0F), 1.0F))
            << c.position.x << " " << c.position.y << " " << c.position.z;
}

// The cells are found without the general floor: on a table of positions
// (fractions either side of zero, cell borders, -0, the ends of the 32-bit
// range, infinities, NaN) and cell sizes, the key is the one floor and the
// saturating conversion give.
TEST(ParticleSystemPlaneCache, CellsMatchTheFlooredSaturatedQuotientOnATableOfPositions)
{
    // Converting an out-of-range float or NaN to int32_t is undefined, so these cases return
    // before the final cast.
    const auto floored = [](float coordinate, float cellSize) {
        const float q = std::floor(coordinate / cellSize);
        if (!(q == q))
            return int32_t(0);
        if (q <= -2147483648.0F)
            return INT32_MIN;
        // INT32_MAX has no exact float: the neighbours are 2147483520 and 2147483648. Comparing as
        // double keeps the limit exact, so the first is still cast and the second saturates.
        if (double(q) >= 2147483647.0)
            return INT32_MAX;
        return int32_t(q);
    };
    // 2147483520 is the largest float below 2^31, and 8388607.5 is the largest float with a
    // fraction of one half. Its negative must step down from -8388607 to -8388608. The literal
    // 16777217 is not representable and rounds to 16777216.
    const float values[] = {0.0F, -0.0F, 0.25F, -0.25F, 1.0F, -1.0F, 3.999999F, -3.999999F, 4.0F, -4.0F, 1e-30F, -1e-30F,
                            2147483520.0F, -2147483520.0F, 2147483648.0F, -2147483648.0F, 3e9F, -3e9F, 8388607.5F, -8388607.5F,
                            16777217.0F, -16777216.0F, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(), FLT_MAX, -FLT_MAX,
                            FLT_MIN, -FLT_MIN, 123.456F, -123.456F};
    const float sizes[] = {1.0F, 0.1F, 0.37F, 2.5F, 1e-4F};
    for (float size : sizes)
        for (float x : values)
            for (float y : {0.0F, x, -x})
            {
                // Using -x for z puts both signs of a value into one key, and because y is divided
                // by a cell four times as tall, the same value is also tried at a quarter of the
                // quotient.
                const Vector3f position(x, y, -x);
                EXPECT_EQ(CellKey(floored(x, size), floored(y, 4.0F * size), floored(-x, size)),
                          ComputeHash(position, Vector3f(1.0F, 0.0F, 0.0F), size))
                    << x << " " << y << " size " << size;
            }
}

TEST(ParticleSystemPlaneCache, DirectionCodePicksTheDominantAxisTiesToXThenY)
{
    struct Case { Vector3f direction; uint64_t code; };
    // The last three rows are the ties: x equal to y picks x, y equal to z picks y, and the zero
    // vector reaches the x branch, where 0 > 0 is false and the code is 1.
    const Case cases[] = {
        {Vector3f(1.0F, 0.0F, 0.0F), 0}, {Vector3f(-1.0F, 0.0F, 0.0F), 1}, {Vector3f(0.0F, 2.0F, 1.0F), 2},
        {Vector3f(0.0F, -2.0F, 1.0F), 3}, {Vector3f(0.0F, 1.0F, 3.0F), 4}, {Vector3f(0.0F, 1.0F, -3.0F), 5},
        {Vector3f(1.0F, 1.0F, 0.0F), 0}, {Vector3f(0.0F, 1.0F, 1.0F), 2}, {Vector3f(0.0F, 0.0F, 0.0F), 1},
    };
    const uint64_t cell = CellKey(0, 0, 0);
    for (const Case& c : cases)
        EXPECT_EQ(cell ^ c.code, ComputeHash(Vector3f::zero, c.direction, 1.0F)) << c.direction.x << c.direction.y << c.direction.z;
}

TEST(ParticleSystemPlaneCache, ReplaceTwiceKeepsOneEntryWithTheSecondPlane)
{
    PlaneColliderCache_dense_hashmap cache;
    Plane first, second;
    first.normal = Vector3f(0.0F, 1.0F, 0.0F);
    second.normal = Vector3f(1.0F, 0.0F, 0.0F);
    second.distance = 3.0F;
    const Vector3f dir(0.0F, -1.0F, 0.0F);
    EXPECT_TRUE(cache.Replace(Vector3f(0.1F, 0.1F, 0.1F), dir, first, 1, 2, 1.0F));
    // The y value 3.0 divided by 4 is 0.75, so it shares cell 0 with the first position's 0.1, and
    // the second call overwrites instead of adding.
    EXPECT_TRUE(cache.Replace(Vector3f(0.9F, 3.0F, 0.9F), dir, second, 3, 4, 1.0F)) << "same cell, same direction";
    EXPECT_EQ(1u, cache.Size());
    Plane found;
    int a = 0, b = 0;
    ASSERT_TRUE(cache.Find(Vector3f(0.5F, 0.5F, 0.5F), dir, found, a, b, 1.0F));
    EXPECT_EQ(second.normal, found.normal);
    EXPECT_EQ(3.0F, found.distance);
    EXPECT_EQ(3, a);
    EXPECT_EQ(4, b);
    // A value that was never stored shows whether the miss writes to the output. The lookup
    // differs from the stored entry only in direction, code 2 against 3.
    a = -7;
    EXPECT_FALSE(cache.Find(Vector3f(0.5F, 0.5F, 0.5F), Vector3f(0.0F, 1.0F, 0.0F), found, a, b, 1.0F));
    EXPECT_EQ(-7, a) << "a miss leaves the outputs";
    cache.Clear();
    EXPECT_EQ(0u, cache.Size());
    EXPECT_FALSE(cache.Find(Vector3f(0.5F, 0.5F, 0.5F), dir, found, a, b, 1.0F));
}

TEST(ParticleSystemPlaneCache, MarkerKeysAndUnusableCellSizesAreMisses)
{
    PlaneColliderCache_dense_hashmap cache;
    Plane plane, found;
    int a = 0, b = 0;
    // The empty marker is the key of the largest float position and direction at cell 1.
    const Vector3f huge(FLT_MAX, FLT_MAX, FLT_MAX);
    EXPECT_EQ(PlaneColliderCache_dense_hashmap::EmptyKey(), ComputeHash(huge, huge, 1.0F));
    EXPECT_FALSE(cache.Replace(huge, huge, plane, 1, 1, 1.0F)) << "a runaway particle's key equals the marker";
    EXPECT_FALSE(cache.Find(huge, huge, found, a, b, 1.0F));
    // These inputs produce the deleted marker, as DeletedKey hashes the same values at the same
    // cell size. Size stays 0, which shows that neither refused call left an entry behind.
    const Vector3f tiny(FLT_MIN, FLT_MIN, FLT_MIN);
    EXPECT_FALSE(cache.Replace(tiny, tiny, plane, 1, 1, 1.0F));
    EXPECT_EQ(0u, cache.Size());
    // Zero and -1 fail the positive test, while NaN and infinity fail the finite test, so both
    // methods return before a key is computed.
    for (float cell : {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        EXPECT_FALSE(cache.Replace(Vector3f::zero, Vector3f::xAxis, plane, 1, 1, cell)) << cell;
        EXPECT_FALSE(cache.Find(Vector3f::zero, Vector3f::xAxis, found, a, b, cell)) << cell;
    }
    EXPECT_EQ(0u, cache.Size());
}
