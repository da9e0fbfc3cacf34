// JSON text read into a test class with every kind of member the readers
// handle (numbers of each width, 64-bit hexadecimal, text, arrays of values
// and structures, curves, gradients, layer masks, colours, matrices), both
// copied and in place, then written back out. Members of the wrong kind,
// deep nesting, NaN tokens and broken text must neither crash nor leave the
// read values unusable; the written text must parse again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/JSONSerialize/JSONRead.h"
#include "Runtime/JSONSerialize/JSONWrite.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/BitField.h"
#include "fuzz/FuzzSupport.h"

namespace
{
struct Element
{
    int32_t id = 0;
    KorviStr label;
    static const char* GetTypeString() { return "Element"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Transfer(label, "label");
    }
};

struct Sample
{
    bool flag = false;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t hex = 0;
    float f = 0.0F;
    double d = 0.0;
    KorviStr text;
    std::vector<int32_t> numbers;
    std::vector<Element> elements;
    std::vector<ColorRGBA32> colours;
    AnimationCurve curve;
    GradientNEW gradient;
    BitField mask;
    Rectf rect;
    AABB box;
    Matrix4x4f matrix = Matrix4x4f::identity;

    static const char* GetTypeString() { return "Sample"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(flag, "flag");
        transfer.Transfer(i8, "i8");
        transfer.Transfer(u8, "u8");
        transfer.Transfer(i16, "i16");
        transfer.Transfer(u16, "u16");
        transfer.Transfer(i32, "i32");
        transfer.Transfer(u32, "u32");
        transfer.Transfer(i64, "i64");
        transfer.Transfer(hex, "hex", kMetaHex64);
        transfer.Transfer(f, "f");
        transfer.Transfer(d, "d");
        transfer.Transfer(text, "text");
        transfer.Transfer(numbers, "numbers");
        transfer.Transfer(elements, "elements");
        transfer.Transfer(colours, "colours");
        transfer.Transfer(curve, "curve");
        transfer.Transfer(gradient, "gradient");
        transfer.Transfer(mask, "mask");
        transfer.Transfer(rect, "rect");
        transfer.Transfer(box, "box");
        transfer.Transfer(matrix, "matrix");
    }
};

void ReadAndWriteBack(char* text, bool inSitu)
{
    Sample sample;
    {
        JSONRead reader(text, 0, kMemDefault, inSitu);
        reader.Transfer(sample, "sample");
        // The root itself as the structure, so that members are found at the top too.
        Sample top;
        SerializeTraits<Sample>::Transfer(top, reader);
    }
    // Read values stay usable.
    sample.curve.Evaluate(0.5F);
    sample.gradient.Evaluate(0.5F);

    JSONWrite writer(0);
    writer.Transfer(sample, "sample");
    KorviStr out;
    writer.OutputToString(out, inSitu);
    JSONRead again(out.c_str(), 0);
    if (again.HasParseError())
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    std::vector<char> copy(data, data + size);
    copy.push_back('\0');
    ReadAndWriteBack(copy.data(), false);
    std::vector<char> inPlace(data, data + size);
    inPlace.push_back('\0');
    ReadAndWriteBack(inPlace.data(), true);
    return 0;
}
