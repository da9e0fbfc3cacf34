/*
 * Maps tag strings to small integers and back. A map from name to id and a vector from id to name
 * grow together in RegisterLocked, so an id is both the map's size at registration and the index
 * of its name in the vector. The public functions take s_Lock before they touch either container,
 * and RegisterLocked relies on its caller for that. Initialize has to run before ids are handed
 * out, because it registers the fixed names first.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Utilities/Word.h"

namespace shadertag
{
namespace
{
    // Transparent: a lookup by a C string compares it in place instead of
    // first copying it into a key string (tag values can be long).
    struct CaseInsensitiveLess
    {
        typedef void is_transparent;
        bool operator()(const std::string& a, const std::string& b) const { return StrICmp(a.c_str(), b.c_str()) < 0; }
        bool operator()(const std::string& a, const char* b) const { return StrICmp(a.c_str(), b) < 0; }
        bool operator()(const char* a, const std::string& b) const { return StrICmp(a, b.c_str()) < 0; }
    };
    typedef std::map<std::string, int, CaseInsensitiveLess, stl_allocator<std::pair<const std::string, int>, kMemShaderId> > TagMap;
    // Each id's name, by id: the map's key strings, which stay where they are
    // while their entries exist.
    typedef std::vector<const char*, stl_allocator<const char*, kMemShaderId> > TagNames;

    // The order must match ShaderTagID, because Initialize registers these in turn and ids come
    // from the map's size: "Vertex" at position 3 becomes kVertex. A name repeated in another
    // letter case would get the earlier id and shift those after it.
    const char* const kFixedTagNames[kFixedTagCount] = {
        "LIGHTMODE", "SHADOWCASTER", "SHADOWCOLLECTOR", "Vertex", "VertexLM", "VertexLMRGBM", "true",
        "QUEUE", "REQUIREOPTIONS", "FORCENOSHADOWCASTING", "IGNOREPROJECTOR", "SHADOWSUPPORT", "PASSFLAGS" };

    std::mutex s_Lock;
    TagMap* s_Tags = nullptr;
    TagNames* s_TagNames = nullptr;

    // The caller holds s_Lock and has checked that the registry exists.
    int RegisterLocked(const char* name)
    {
        TagMap::iterator it = s_Tags->find(name);
        if (it != s_Tags->end())
            return it->second;
        AutoScopeRoot root(gPrismelContainer);
        // Read before the insert: with 13 entries the new id is 13, the slot that push_back fills
        // below.
        const int id = static_cast<int>(s_Tags->size());
        it = s_Tags->insert(std::make_pair(std::string(name), id)).first;
        // Points at the stored key, not at the caller's text, which may be gone after the call.
        s_TagNames->push_back(it->first.c_str());
        return id;
    }
}

void Initialize()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_Tags != nullptr)
        return;
    s_Tags = KORVI_NEW(TagMap, kMemShader)();
    s_TagNames = KORVI_NEW(TagNames, kMemShader)();
    for (int i = 0; i < kFixedTagCount; i++)
        RegisterLocked(kFixedTagNames[i]);
}

void Cleanup()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    KORVI_DELETE(s_TagNames, kMemShader);
    KORVI_DELETE(s_Tags, kMemShader);
}

// Gives -1 while there is no registry. The name must not be null, since a key string may be built
// from it.
int GetShaderTagID(const char* name)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_Tags == nullptr)
        return -1;
    return RegisterLocked(name);
}

// The pointer is used after the lock is released. That works because map keys do not move when
// others are added, so it holds until Cleanup.
const char* GetShaderTagName(int id)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_TagNames != nullptr && id >= 0 && static_cast<size_t>(id) < s_TagNames->size())
        return (*s_TagNames)[id];
    return "<unknown tag>";
}

int GetShaderTagCount()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Tags != nullptr ? static_cast<int>(s_Tags->size()) : 0;
}
}
