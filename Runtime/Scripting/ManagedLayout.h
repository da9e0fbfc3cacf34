#pragma once
// Where the engine reads and writes inside managed objects, taken from the
// runtime once per assembly reload (never assumed: the sizes differ between
// word sizes and class-library builds). Read on any thread once published.
#include <cstddef>

struct ManagedLayout
{
    // The object header, i.e. the offset of the first field of an engine wrapper.
    size_t objectHeaderSize;
    // KorviEngine.Object.m_CachedPtr.
    size_t cachedPtrOffset;
    // System.Collections.Generic.List`1: the item array, the size and the
    // version (the size does not follow the item array).
    size_t listItemsOffset;
    size_t listSizeOffset;
    size_t listVersionOffset;
    // A one-dimensional (or any-rank) array: where its element count (a
    // pointer-sized word) and its first element lie; 0 until read, when the
    // array helpers ask the runtime instead.
    size_t arrayLengthOffset;
    size_t arrayDataOffset;
};

// The published layout; before the first reload it holds the header of two
// pointers that every runtime build uses. Inline: every native call of the
// script API reads the native pointer's offset from it.
extern ManagedLayout g_ManagedLayout __attribute__((visibility("hidden")));
inline const ManagedLayout& GetManagedLayout() { return g_ManagedLayout; }
// Reads the layout from the loaded classes (the engine assembly's Object and
// the core library's List`1) and from two arrays the runtime makes.
void RebuildManagedLayout();
