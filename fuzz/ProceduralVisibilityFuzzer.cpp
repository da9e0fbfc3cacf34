// Visibility expressions of procedural inputs over inputs of any kind. Bytes
// 0-39 give four inputs (named a, b, c and d): per input its type byte, its
// internal type byte and two floats (x, y); the rest is the expression,
// which the fifth input carries. Whatever the text and values (NaN, huge,
// unbalanced brackets, any length), the evaluation must end with a result,
// read nothing outside the text and keep its stacks on the heap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/ProceduralVisibleIfEvaluator.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    enum { kInputCount = 4, kInputBytes = 10 };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzStartEngineOnce(kFuzzQuietNullDevice) == nullptr || size < kInputCount * kInputBytes)
        return 0;
    static ProceduralMaterial* s_Material = nullptr;
    if (s_Material == nullptr)
    {
        s_Material = NewFuzzObject<ProceduralMaterial>();
        s_Material->SetName("Fuzz");
    }
    ProceduralMaterialData::Inputs& inputs = s_Material->GetProceduralData().m_Inputs;
    inputs.clear();
    static const char* const kNames[kInputCount] = { "a", "b", "c", "d" };
    for (int i = 0; i < kInputCount; i++)
    {
        const uint8_t* p = data + i * kInputBytes;
        SubstanceInput input;
        input.name = kNames[i];
        input.type = p[0] % 10;
        input.internalType = int8_t(p[1]);
        memcpy(&input.value.scalar[0], p + 2, 4);
        memcpy(&input.value.scalar[1], p + 6, 4);
        inputs.push_back(input);
    }
    SubstanceInput target;
    target.name = "target";
    target.visibleIf.assign(reinterpret_cast<const char*>(data) + kInputCount * kInputBytes, size - kInputCount * kInputBytes);
    inputs.push_back(target);
    IsProceduralInputVisible(*s_Material, KorviStr("target"));
    return 0;
}
