// Skinning and matrix-array products: the engine's kernels against the plain
// scalar loops a caller would otherwise write. The engine's random generator
// against the standard library's (10^8 draws each, the engine's sequence
// checked against a plain xorshift first).
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <random>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/MatrixKernels.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/SkinningKernels.h"

namespace
{
const int kSkinVertices = 100000;
const int kBones = 64;
const int kMatrixPairs = 10000;
// Three floats of position, three of normal and four of tangent, so one vertex is 40 bytes and the
// 100,000 vertices take 4 MB each way.
const int kTangentVertexFloats = 10;

// The kernel is handed this array as a raw pointer, so the layout, four weights followed by four
// indices in 32 bytes, has to stay what the kernel reads.
struct BoneInfluence4
{
    float weight[4];
    int32_t boneIndex[4];
};

// Buffers under the memory manager, freed when the benchmark ends.
template<class T>
struct Buffer
{
    T* data;
    // The allocation uses the label parameter and not m_Label: data is declared first, so it is
    // initialised while m_Label is still unset. No constructors run and nothing is cleared, so the
    // owner has to fill the elements before reading them.
    explicit Buffer(size_t count, MemLabelId label = kMemDefault)
        : data(static_cast<T*>(KORVI_MALLOC_ALIGNED(label, count * sizeof(T), 16))), m_Label(label) {}
    ~Buffer() { KORVI_FREE(m_Label, data); }
    // A copy would hold the same pointer, and the block would be freed twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

private:
    MemLabelId m_Label;
};

struct SkinData
{
    Buffer<Matrix4x4f> bones{kBones, kMemSkinning};
    Buffer<float> source{size_t(kSkinVertices) * kTangentVertexFloats, kMemSkinning};
    Buffer<float> destination{size_t(kSkinVertices) * kTangentVertexFloats, kMemSkinning};
    Buffer<BoneInfluence4> influences{kSkinVertices, kMemSkinning};

    // The fixed seed gives the kernel and the scalar benchmark identical bones, vertices and
    // influences. The destination stays unset until the first skinning pass writes it.
    SkinData()
    {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> value(-1.0F, 1.0F);
        // Both bounds are inclusive, hence kBones - 1 as the highest index.
        std::uniform_int_distribution<int32_t> index(0, kBones - 1);
        for (int b = 0; b < kBones; ++b)
            for (float& e : bones.data[b].m_Data)
                e = value(rng);
        for (size_t i = 0; i < size_t(kSkinVertices) * kTangentVertexFloats; ++i)
            source.data[i] = value(rng);
        for (int v = 0; v < kSkinVertices; ++v)
        {
            float sum = 0.0F;
            for (int b = 0; b < 4; ++b)
            {
                // The shift by one turns [-1, 1) into [0, 2), so no weight is negative. Dividing
                // by the sum afterwards makes the four add up to 1: raw weights 0.5, 1, 1.5 and 1
                // sum to 4 and become 0.125, 0.25, 0.375 and 0.25.
                influences.data[v].weight[b] = value(rng) + 1.0F;
                sum += influences.data[v].weight[b];
                influences.data[v].boneIndex[b] = index(rng);
            }
            for (int b = 0; b < 4; ++b)
                influences.data[v].weight[b] /= sum;
        }
    }
};

// Blends the four bone matrices element by element into one, then puts position, normal and
// tangent through that single matrix. The const reference protects only the buffer pointers, so
// the floats of the destination can still be written.
void SkinScalar(const SkinData& d)
{
    for (int v = 0; v < kSkinVertices; ++v)
    {
        const BoneInfluence4& w = d.influences.data[v];
        Matrix4x4f m;
        for (int e = 0; e < 16; ++e)
            m[e] = d.bones.data[w.boneIndex[0]][e] * w.weight[0] + d.bones.data[w.boneIndex[1]][e] * w.weight[1]
                + d.bones.data[w.boneIndex[2]][e] * w.weight[2] + d.bones.data[w.boneIndex[3]][e] * w.weight[3];
        const float* s = d.source.data + size_t(v) * kTangentVertexFloats;
        float* o = d.destination.data + size_t(v) * kTangentVertexFloats;
        const Vector3f p = m.MultiplyPoint3(Vector3f(s));
        // The blended normal and tangent are stored as they come out, without being normalised
        // again.
        const Vector3f n = m.MultiplyVector3(Vector3f(s + 3));
        const Vector3f t = m.MultiplyVector3(Vector3f(s + 6));
        o[0] = p.x; o[1] = p.y; o[2] = p.z;
        o[3] = n.x; o[4] = n.y; o[5] = n.z;
        // The tangent's fourth float is copied from the source unchanged; the matrix does not
        // touch it.
        o[6] = t.x; o[7] = t.y; o[8] = t.z; o[9] = s[9];
    }
}

void BM_Skin4BonesTangents_Kernel(benchmark::State& state)
{
    SkinData d;
    for (auto _ : state)
    {
        // The third argument is the end of the source, one past its last float (1,000,000 floats
        // on); no vertex count is passed.
        _s_SkinVertices4Bones_Tangents_NEON(d.bones.data, d.source.data, d.source.data + size_t(kSkinVertices) * kTangentVertexFloats,
            d.influences.data, d.destination.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSkinVertices);
}
BENCHMARK(BM_Skin4BonesTangents_Kernel)->Unit(benchmark::kMicrosecond);

void BM_Skin4BonesTangents_Scalar(benchmark::State& state)
{
    SkinData d;
    for (auto _ : state)
    {
        SkinScalar(d);
        // Makes the compiler treat the written vertices as read, so it can't drop the stores as
        // unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSkinVertices);
}
BENCHMARK(BM_Skin4BonesTangents_Scalar)->Unit(benchmark::kMicrosecond);

struct MatrixData
{
    Buffer<Matrix4x4f> a{kMatrixPairs};
    Buffer<Matrix4x4f> b{kMatrixPairs};
    Buffer<Matrix4x4f> result{kMatrixPairs};

    MatrixData()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(-1.0F, 1.0F);
        for (int i = 0; i < kMatrixPairs; ++i)
            for (int e = 0; e < 16; ++e)
            {
                // Draws for a and b alternate from one seeded generator, so both product
                // benchmarks multiply the same pairs.
                a.data[i][e] = value(rng);
                b.data[i][e] = value(rng);
            }
    }
};

void BM_MultiplyMatrixArray_Kernel(benchmark::State& state)
{
    MatrixData d;
    for (auto _ : state)
    {
        _MultiplyMatrixArray4x4_NEON(d.a.data, d.b.data, d.result.data, kMatrixPairs);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrixPairs);
}
BENCHMARK(BM_MultiplyMatrixArray_Kernel)->Unit(benchmark::kMicrosecond);

void BM_MultiplyMatrixArray_Scalar(benchmark::State& state)
{
    MatrixData d;
    for (auto _ : state)
    {
        for (int i = 0; i < kMatrixPairs; ++i)
        {
            const Matrix4x4f& a = d.a.data[i];
            const Matrix4x4f& b = d.b.data[i];
            Matrix4x4f& r = d.result.data[i];
            // Each element is a row of a times a column of b, written straight into r. That works
            // because the result has its own buffer; if r were a or b, later elements would read
            // overwritten inputs.
            for (int row = 0; row < 4; ++row)
                for (int c = 0; c < 4; ++c)
                    r.Get(row, c) = a.Get(row, 0) * b.Get(0, c) + a.Get(row, 1) * b.Get(1, c) + a.Get(row, 2) * b.Get(2, c) + a.Get(row, 3) * b.Get(3, c);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrixPairs);
}
BENCHMARK(BM_MultiplyMatrixArray_Scalar)->Unit(benchmark::kMicrosecond);

// Curve evaluation over 1,000,000 samples walking forward through a
// 16-key curve (the animation case): the cached path is one cubic per sample
// while the segment holds, the uncached path wraps, searches and runs the
// Hermite basis every time.
const int kCurveSamples = 1000000;
const int kCurveKeys = 16;

// Keys sit at times 0 to 15, one apart, with seeded values and slopes, so both curve benchmarks
// evaluate the same curve.
AnimationCurve MakeBenchCurve()
{
    AnimationCurve curve;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    for (int i = 0; i < kCurveKeys; ++i)
        curve.AddKey(KeyframeTpl<float>(float(i), value(rng), value(rng), value(rng)));
    curve.SetPostInfinity(kWrapModeLoop);
    return curve;
}

void BM_CurveEvaluate_Cached(benchmark::State& state)
{
    AnimationCurve curve = MakeBenchCurve();
    // The step is 15 / 1,000,000 = 0.000015, which gives about 66,667 samples per segment. The
    // last sample lands near 14.999985, just short of the final key, and the next iteration jumps
    // back to 0.
    const float step = float(kCurveKeys - 1) / float(kCurveSamples);
    for (auto _ : state)
    {
        float sum = 0.0F;
        // Time is computed from i instead of being accumulated, so rounding errors don't build up
        // over the samples.
        for (int i = 0; i < kCurveSamples; ++i)
            sum += curve.Evaluate(float(i) * step);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCurveSamples);
}
BENCHMARK(BM_CurveEvaluate_Cached)->Unit(benchmark::kMillisecond);

void BM_CurveEvaluate_Uncached(benchmark::State& state)
{
    AnimationCurve curve = MakeBenchCurve();
    const float step = float(kCurveKeys - 1) / float(kCurveSamples);
    for (auto _ : state)
    {
        float sum = 0.0F;
        for (int i = 0; i < kCurveSamples; ++i)
            sum += curve.EvaluateWithoutCache(float(i) * step);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCurveSamples);
}
BENCHMARK(BM_CurveEvaluate_Uncached)->Unit(benchmark::kMillisecond);

const int kRandomDraws = 100000000;

// The sequence Rand must give: four words seeded as it seeds them, then
// xorshift128 on them.
bool RandMatchesItsReference()
{
    // Each word is derived from the one before it, modulo 2^32: from x = 5, y is 5 * 1812433253 +
    // 1 = 9062166266, which wraps to 472231674.
    uint32_t x = 5, y = x * 1812433253u + 1u, z = y * 1812433253u + 1u, w = z * 1812433253u + 1u;
    Rand rand(5);
    for (int i = 0; i < 100000; i++)
    {
        // t has to be taken before x is overwritten, and w has to be updated last, since z takes
        // its old value. The new w is the number drawn.
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        if (rand.Get() != w)
            return false;
    }
    return true;
}

void BM_RandGet(benchmark::State& state)
{
    // Checked before the timed loop, so it costs the measurement nothing; on a mismatch the
    // benchmark reports an error and no timing.
    if (!RandMatchesItsReference())
    {
        state.SkipWithError("Rand::Get left its sequence");
        return;
    }
    Rand rand(42);
    for (auto _ : state)
    {
        // The sum wraps harmlessly, being unsigned; it exists so that the draws have a use and
        // can't be optimised away.
        uint32_t sum = 0;
        for (int i = 0; i < kRandomDraws; i++)
            sum += rand.Get();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRandomDraws);
}
BENCHMARK(BM_RandGet)->Unit(benchmark::kMillisecond);

// Same loop, seed and draw count as BM_RandGet, so the times compare directly. The cast is there
// because an engine's result type may be wider than 32 bits.
template<class Engine>
void BM_StandardEngine(benchmark::State& state)
{
    Engine engine(42);
    for (auto _ : state)
    {
        uint32_t sum = 0;
        for (int i = 0; i < kRandomDraws; i++)
            sum += static_cast<uint32_t>(engine());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRandomDraws);
}
BENCHMARK_TEMPLATE(BM_StandardEngine, std::mt19937)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StandardEngine, std::minstd_rand)->Unit(benchmark::kMillisecond);
}
