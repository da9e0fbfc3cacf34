/*
 * Holds one process-wide table from TextureID to native texture value, created by Initialize or
 * the first UpdateTexture and freed by Cleanup. Without a table, queries give 0 and removal does
 * nothing.
 */
#include "Runtime/GfxDevice/TextureIdMap.h"
#include <sparsehash/dense_hash_map>

namespace
{
    typedef google::dense_hash_map<TextureID, intptr_t, TextureIDHashFunctor> Map;
    Map* s_Map = nullptr;
}

void TextureIdMap::Initialize()
{
    if (s_Map != nullptr)
        return;
    s_Map = new Map();
    // dense_hash_map needs its empty key before the first insert and its deleted key before the
    // first erase, so both are set at creation.
    s_Map->set_empty_key(TextureID(static_cast<uint32_t>(-1)));
    s_Map->set_deleted_key(TextureID(static_cast<uint32_t>(-2)));
}

void TextureIdMap::Cleanup()
{
    delete s_Map;
    s_Map = nullptr;
}

bool TextureIdMap::IsInitialized()
{
    return s_Map != nullptr;
}

void TextureIdMap::UpdateTexture(TextureID texid, intptr_t nativeTex)
{
    Initialize();
    (*s_Map)[texid] = nativeTex;
}

void TextureIdMap::RemoveTexture(TextureID texid)
{
    if (s_Map != nullptr)
        s_Map->erase(texid);
}

intptr_t TextureIdMap::QueryNativeTexture(TextureID texid)
{
    if (s_Map == nullptr)
        return 0;
    // Uses find because operator[] would insert an entry for an unknown ID.
    Map::const_iterator it = s_Map->find(texid);
    return it == s_Map->end() ? 0 : it->second;
}

size_t TextureIdMap::GetCount()
{
    return s_Map == nullptr ? 0 : s_Map->size();
}

void TextureIdMap::ForEach(Visitor visit, void* user)
{
    if (s_Map == nullptr)
        return;
    for (Map::const_iterator it = s_Map->begin(); it != s_Map->end(); ++it)
        visit(it->first, it->second, user);
}
