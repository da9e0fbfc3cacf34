// The streamed binary read of a class with every container kind, in both
// byte orders (first byte), over a damaged stream: counts are refused,
// reads past the end yield zeros, nothing reads outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Reads one FuzzObject from the input after its first byte, which picks both the byte order
    // and a start offset. LLVMFuzzerTestOneInput puts the remaining bytes in a block of their own
    // and calls ReadOne, which opens a cache over them and runs FuzzObject::Transfer; that in turn
    // reaches FuzzElement::Transfer for the entries of elements. The values read are dropped
    // unchecked.
    struct FuzzElement
    {
        static const char* GetTypeString() { return "FuzzElement"; }
        int16_t a = 0;
        core::string name;
        std::vector<uint8_t> bytes;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(a, "a");
            transfer.Align();
            transfer.Transfer(name, "name");
            transfer.Transfer(bytes, "bytes");
            // bytes can have an odd length, such as 5, so the stream is aligned again before the
            // next element.
            transfer.Align();
        }
    };

    struct FuzzObject
    {
        static const char* GetTypeString() { return "FuzzObject"; }
        int32_t value = 0;
        double number = 0;
        core::string text;
        dynamic_array<float> floats{kMemTempAlloc};
        std::vector<FuzzElement> elements;
        std::map<int32_t, core::string> map;
        std::multimap<core::string, std::vector<int64_t> > multimap;
        std::set<int32_t> set;
        int32_t fixed[4] = {0, 0, 0, 0};
        uint32_t fixedCount = 0;
        uint32_t blobSize = 0;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(value, "value");
            transfer.Transfer(number, "number");
            transfer.Transfer(text, "text");
            transfer.Transfer(floats, "floats");
            transfer.Transfer(elements, "elements");
            transfer.Transfer(map, "map");
            transfer.Transfer(multimap, "multimap");
            transfer.Transfer(set, "set");
            StaticArrayTransfer<int32_t, 4> statics(fixed, fixedCount);
            transfer.Transfer(statics, "fixed");
            // The size goes first because the next call takes it by value, with a null
            // destination.
            transfer.TransferTypeless(&blobSize, "blob");
            transfer.TransferTypelessData(blobSize, nullptr);
        }
    };

    template<bool kSwap>
    void ReadOne(dynamic_array<uint8_t>& bytes, size_t start)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        CachedReader& cache = reader.Init(0);
        // The sizes are unsigned, so a start past the end would wrap the subtraction; the caller
        // rules that out.
        cache.InitRead(cacher, start, bytes.size() - start);
        FuzzObject object;
        reader.Transfer(object, "Base");
        cache.End();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 1)
        return 0;
    // An exact-size copy in a malloc block, so that any read past the end
    // is caught (the engine's own heaps are opaque to AddressSanitizer).
    const size_t length = size - 1;
    // malloc(0) may return null, so an empty stream still asks for one byte.
    uint8_t* copy = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
    if (length > 0)
        memcpy(copy, data + 1, length);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign_external(copy, copy + length);
    // Bits 1 and 2 give an offset of 0 to 3: a first byte of 5 selects the swapped read and starts
    // it at 2.
    const size_t start = (data[0] >> 1) & 3;
    // With one byte of stream and a start of 2 nothing is read; a start equal to the size gives an
    // empty range.
    if (start <= bytes.size())
    {
        if (data[0] & 1)
            ReadOne<true>(bytes, start);
        else
            ReadOne<false>(bytes, start);
    }
    // bytes refers to this block, so it is freed only after ReadOne has returned.
    free(copy);
    return 0;
}
