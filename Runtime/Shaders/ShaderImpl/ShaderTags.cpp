#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include <map>
#include <mutex>
#include <string>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Utilities/Word.h"

namespace shadertag
{
namespace
{
    struct CaseInsensitiveLess
    {
        bool operator()(const std::string& a, const std::string& b) const { return StrICmp(a.c_str(), b.c_str()) < 0; }
    };
    typedef std::map<std::string, int, CaseInsensitiveLess, stl_allocator<std::pair<const std::string, int>, kMemShaderId> > TagMap;

    const char* const kFixedTagNames[kFixedTagCount] = {
        "LIGHTMODE", "SHADOWCASTER", "SHADOWCOLLECTOR", "Vertex", "VertexLM", "VertexLMRGBM", "true",
        "QUEUE", "REQUIREOPTIONS", "FORCENOSHADOWCASTING", "IGNOREPROJECTOR", "SHADOWSUPPORT", "PASSFLAGS" };

    std::mutex s_Lock;
    TagMap* s_Tags = nullptr;

    int RegisterLocked(const char* name)
    {
        TagMap::iterator it = s_Tags->find(name);
        if (it != s_Tags->end())
            return it->second;
        AutoScopeRoot root(gPrismelContainer);
        const int id = static_cast<int>(s_Tags->size());
        s_Tags->insert(std::make_pair(std::string(name), id));
        return id;
    }
}

void Initialize()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_Tags != nullptr)
        return;
    s_Tags = KORVI_NEW(TagMap, kMemShader)();
    for (int i = 0; i < kFixedTagCount; i++)
        RegisterLocked(kFixedTagNames[i]);
}

void Cleanup()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    KORVI_DELETE(s_Tags, kMemShader);
}

int GetShaderTagID(const char* name)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_Tags == nullptr)
        return -1;
    return RegisterLocked(name);
}

const char* GetShaderTagName(int id)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_Tags != nullptr)
        for (TagMap::const_iterator it = s_Tags->begin(); it != s_Tags->end(); ++it)
            if (it->second == id)
                return it->first.c_str();
    return "<unknown tag>";
}

int GetShaderTagCount()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Tags != nullptr ? static_cast<int>(s_Tags->size()) : 0;
}
}
