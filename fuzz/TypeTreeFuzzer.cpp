// Type trees read from files: the first byte picks the serialized-file
// version (blob or old recursive form) and the byte order; the rest is the
// stored tree. An accepted tree must be walkable and write back.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/TypeTree.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 1)
        return 0;
    const int versions[] = {2, 3, 5, 9, 10, 11, 17};
    const int version = versions[(data[0] & 0x7F) % 7];
    const bool swap = (data[0] & 0x80) != 0;
    TypeTree tree;
    const uint8_t* cursor = data + 1;
    if (ReadTypeTree(tree, cursor, data + size, version, swap))
    {
        core::string text;
        tree.Root().DebugPrint(text, 0);
        for (size_t i = 0; i < tree.GetNodeCount(); i++)
        {
            TypeTreeIterator node(&tree, i);
            core::string path;
            if (i < 64)
                GetTypePath(node, path);
            (void)node.Father();
            (void)node.Last();
            (void)ExtractPPtrClassName(node);
        }
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        tree.BlobWrite(bytes, swap);
        TypeTree back;
        const uint8_t* again = bytes.data();
        if (!back.BlobRead(again, bytes.data() + bytes.size(), 17, swap) || !IsStreamedBinaryCompatibleAndIndices(tree.Root(), back.Root()))
            __builtin_trap();
    }
    return 0;
}
