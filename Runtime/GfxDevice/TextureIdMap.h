#pragma once
// The native texture object behind each TextureID. Devices register a native
// name when they upload or wrap a texture; plug-ins and readbacks query it.
// Main/owning thread of the device only. The table is a dense hash map with
// the IDs -1 and -2 reserved as its empty and deleted keys.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Bob Jenkins' 32-bit integer mix; spreads consecutive IDs over the table.
struct TextureIDHashFunctor
{
    uint32_t operator()(TextureID id) const
    {
        uint32_t a = id.m_ID;
        a = (a + 0x7ed55d16) + (a << 12);
        a = (a ^ 0xc761c23c) ^ (a >> 19);
        a = (a + 0x165667b1) + (a << 5);
        a = (a + 0xd3a2646c) ^ (a << 9);
        a = (a + 0xfd7046c5) + (a << 3);
        a = (a ^ 0xb55a4f09) ^ (a >> 16);
        return a;
    }
};

class TextureIdMap
{
public:
    static void Initialize();
    static void Cleanup();
    static bool IsInitialized();

    // Inserts or overwrites the entry.
    static void UpdateTexture(TextureID texid, intptr_t nativeTex);
    static void RemoveTexture(TextureID texid);
    // 0 when the ID has no native texture.
    static intptr_t QueryNativeTexture(TextureID texid);
    static size_t GetCount();
    // Calls visit for every entry; visit must not add or remove entries.
    typedef void (*Visitor)(TextureID texid, intptr_t nativeTex, void* user);
    static void ForEach(Visitor visit, void* user);
};
