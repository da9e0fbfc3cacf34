// The safe read of a test class against a stored tree. The first byte picks
// the byte order (bit 0), whether the class is read in its stored layout or
// in a changed one (bit 1: fields reordered, types changed, one removed, one
// added), and where the tree comes from (bit 7: a blob at the start of the
// rest of the input; otherwise the stored layout's own tree). The rest is
// the object's bytes. Nothing may read outside them, counts are refused,
// and every walk ends.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct FuzzElement
    {
        static const char* GetTypeString() { return "FuzzElement"; }
        FuzzElement() {}
        int16_t a = 0;
        core::string name;
        std::vector<uint8_t> bytes;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(a, "a");
            transfer.Align();
            transfer.Transfer(name, "name");
            transfer.Transfer(bytes, "bytes");
            transfer.Align();
        }
    };

    struct FuzzObject
    {
        static const char* GetTypeString() { return "FuzzObject"; }
        int32_t value = 0;
        double number = 0;
        core::string text;
        std::vector<float> floats;
        std::vector<FuzzElement> elements;
        std::map<int32_t, core::string> map;
        std::set<int32_t> set;
        uint32_t blobSize = 0;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(value, "value");
            transfer.Transfer(number, "number");
            transfer.Transfer(text, "text");
            transfer.Transfer(floats, "floats");
            transfer.Transfer(elements, "elements");
            transfer.Transfer(map, "map");
            transfer.Transfer(set, "set");
            transfer.TransferTypeless(&blobSize, "blob");
            transfer.TransferTypelessData(blobSize, nullptr);
        }
    };

    // The same class in a later build.
    struct FuzzObjectChanged
    {
        static const char* GetTypeString() { return "FuzzObject"; }
        std::vector<FuzzElement> elements;
        float value = 0;
        int64_t added = 7;
        std::vector<int32_t> floats;
        std::map<int32_t, core::string> map;
        bool number = false;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(elements, "elements");
            transfer.Transfer(value, "value");
            transfer.Transfer(added, "added");
            transfer.Transfer(floats, "floats");
            transfer.Transfer(map, "map");
            transfer.Transfer(number, "number");
        }
    };

    const TypeTree& StoredTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            FuzzObject object;
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            proxy.Transfer(object, "Base");
            InitializeStdConverters();
        }
        return *s_Tree;
    }

    template<class T>
    void Read(const TypeTree& tree, dynamic_array<uint8_t>& bytes, bool swap)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        T object;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(object, "Base");
        cache.End();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    FuzzTreeInput input;
    if (!input.Read(data, size, StoredTree()))
        return 0;
    if (input.mode & 2)
        Read<FuzzObjectChanged>(*input.tree, input.bytes, input.swap);
    else
        Read<FuzzObject>(*input.tree, input.bytes, input.swap);
    return 0;
}
