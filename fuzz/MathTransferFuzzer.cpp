// The stored forms of curves and gradients read in both byte orders (first
// byte: bit 0 swap, bits 1-2 the type) from damaged streams, then evaluated:
// key counts are refused, unsorted or non-finite keys must not send an
// evaluation outside the key array, stored gradient key counts are cut. The
// same bytes also go through the version and HTML colour parsers as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Utilities/KorviVersion.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const float kSampleTimes[] = { -1000.0F, -1.0F, 0.0F, 0.25F, 0.5F, 1.0F, 2.5F, 1000.0F };

    template<bool kSwap, class T>
    void ReadInto(dynamic_array<uint8_t>& bytes, T& value)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(value, "Base");
        cache.End();
    }

    template<bool kSwap, class Curve>
    void ReadCurve(dynamic_array<uint8_t>& bytes)
    {
        Curve curve;
        ReadInto<kSwap>(bytes, curve);
        for (float t : kSampleTimes)
        {
            curve.Evaluate(t);
            curve.EvaluateWithoutCache(t);
            curve.EvaluateClamp(t);
            curve.FindIndex(t);
        }
    }

    template<bool kSwap>
    void ReadOne(dynamic_array<uint8_t>& bytes, int type)
    {
        switch (type)
        {
            case 0: ReadCurve<kSwap, AnimationCurve>(bytes); break;
            case 1: ReadCurve<kSwap, AnimationCurveVec3>(bytes); break;
            case 2: ReadCurve<kSwap, AnimationCurveQuat>(bytes); break;
            default:
            {
                GradientNEW gradient;
                ReadInto<kSwap>(bytes, gradient);
                for (float t : kSampleTimes)
                    gradient.Evaluate(t);
                OptimizedGradient flat;
                gradient.InitializeOptimized(flat);
                break;
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 1)
        return 0;
    // An exact-size copy, so that any read past the end is caught.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    const int type = (data[0] >> 1) & 3;
    if (data[0] & 1)
        ReadOne<true>(bytes, type);
    else
        ReadOne<false>(bytes, type);

    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    KorviVersion version(text.c_str());
    (void)(version < KorviVersion("5.4.5p5"));
    ColorRGBA32 color;
    TryParseHtmlColor(text.c_str(), color);
    return 0;
}
