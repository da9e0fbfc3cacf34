/*
 * Keeps one process-wide table between keyword names and small ids, and turns keyword strings into
 * bit sets and back. s_Keywords finds an id by name and s_Names a name by id; both point at the
 * same heap copy of the name, so they must change together under s_Lock. Functions ending in
 * Locked expect the caller to hold that lock. Parsing a string goes through CreateLocked and so
 * may register names, while the way back looks names up, sorts them and joins them.
 */
#include "Runtime/Shaders/ShaderKeywords.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Utilities/LogAssert.h"

namespace keywords
{
namespace
{
    struct smaller_cstring
    {
        // Compares the text; the default order of a pointer key would compare addresses, and equal
        // names in different buffers would not match.
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };
    typedef std::map<const char*, int, smaller_cstring, stl_allocator<std::pair<const char* const, int>, kMemShaderId> > KeywordMap;

    // The position in this list becomes the id, so the order must agree with the constants in the
    // header: FOG_LINEAR stands at index 17, which is kFogLinear. Inserting an entry in the middle
    // shifts the ids after it.
    const char* const kBuiltinKeywords[kBuiltinKeywordCount] = {
        "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE", "SHADOWS_DEPTH", "SHADOWS_SCREEN", "SHADOWS_CUBE",
        "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_SINGLE_CASCADE", "LIGHTMAP_OFF", "LIGHTMAP_ON", "DIRLIGHTMAP_COMBINED",
        "DIRLIGHTMAP_SEPARATE", "DYNAMICLIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2", "_EMISSION",
        "VERTEXLIGHT_ON", "SOFTPARTICLES_ON", "KORVI_HDR_ON", "LOD_FADE_PERCENTAGE", "LOD_FADE_CROSSFADE", "INSTANCING_ON",
        "KORVI_SINGLE_PASS_STEREO", "ETC1_EXTERNAL_ALPHA" };

    // Recursive because InitializeLocked calls Create, which takes the lock again on the same
    // thread.
    std::recursive_mutex s_Lock;
    KeywordMap* s_Keywords = nullptr;
    // id -> name; ids never exceed 255.
    const char* s_Names[ShaderKeywordSet::kMaxShaderKeywords];

    void InitializeLocked()
    {
        if (s_Keywords != nullptr)
            return;
        // Set before the loop below: Create comes back into this function and must find the
        // registry present, or it would recurse without end.
        s_Keywords = KORVI_NEW(KeywordMap, kMemShader)();
        memset(s_Names, 0, sizeof(s_Names));
        for (int i = 0; i < kBuiltinKeywordCount; i++)
            Create(kBuiltinKeywords[i]);
    }

    // Lock held. length is the name's length without a terminator.
    ShaderKeyword CreateLocked(const char* name, size_t length)
    {
        InitializeLocked();
        KeywordMap::iterator it = s_Keywords->find(name);
        if (it != s_Keywords->end())
            return it->second;
        // The next id is the current size. Names are never removed one by one, so ids stay dense
        // and are not reused before Cleanup.
        const int n = static_cast<int>(s_Keywords->size());
        // Id 255 is the last to be handed out; with 256 names registered, n is 256 and a new name
        // is refused. Names already known were returned above and still work when the table is
        // full.
        if (n > ShaderKeywordSet::kMaxShaderKeywords - 1)
        {
            std::string message = "Maximum number (256) of shader keywords exceeded, keyword ";
            message += name;
            message += " will be ignored.\nYou will have to delete some shaders or make them use less keywords.\nKeywords used in project now:";
            for (KeywordMap::const_iterator k = s_Keywords->begin(); k != s_Keywords->end(); ++k)
            {
                message += ' ';
                message += k->first;
            }
            LogRepeatingStringWithFlags(message, kScriptingError);
            return ShaderKeywordSet::kMaxShaderKeywords - 1;
        }
        // Own copies outside any object's memory root: keywords outlive the
        // objects that first name them.
        char* copy = static_cast<char*>(malloc_internal(length + 1, 16, kMemShader, kAllocateOptionNone, __FILE__, __LINE__));
        memcpy(copy, name, length);
        copy[length] = '\0';
        s_Keywords->insert(std::make_pair(static_cast<const char*>(copy), n));
        s_Names[n] = copy;
        return n;
    }

    void Join(const std::vector<std::string>& sorted, KorviStr& text)
    {
        size_t total = 0;
        for (const std::string& s : sorted)
            total += s.size() + 1;
        text.clear();
        // Counts one separator per name, so the reserve covers the whole text: ALPHA and ZED
        // reserve 10 for 9 characters.
        text.reserve(total);
        for (const std::string& s : sorted)
        {
            // Empty names sort to the front, where text is still empty, so they leave no stray
            // spaces.
            if (!text.empty())
                text += ' ';
            if (!s.empty())
                text.append(s.data(), s.size());
        }
    }
}

void Initialize()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    InitializeLocked();
}

void Cleanup()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (s_Keywords == nullptr)
        return;
    // The map holds bare pointers and does not free the names itself, so they go first. Pointers
    // obtained from GetKeywordName end here too.
    for (KeywordMap::iterator it = s_Keywords->begin(); it != s_Keywords->end(); ++it)
        free_alloc_internal(const_cast<char*>(it->first), kMemShader);
    KORVI_DELETE(s_Keywords, kMemShader);
    memset(s_Names, 0, sizeof(s_Names));
}

ShaderKeyword Create(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return CreateLocked(name, strlen(name));
}

const char* GetKeywordName(int id)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    InitializeLocked();
    // The unsigned cast turns a negative id into a large value, so one comparison rejects both
    // ends of the range.
    if (static_cast<unsigned>(id) >= ShaderKeywordSet::kMaxShaderKeywords || s_Names[id] == nullptr)
        return "";
    return s_Names[id];
}

int GetTotalKeywordCount()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return s_Keywords != nullptr ? static_cast<int>(s_Keywords->size()) : 0;
}

void StringToKeywordSet(const char* text, size_t length, ShaderKeywordSet& set)
{
    set.Reset();
    if (length == 0)
        return;
    // The names, each NUL-terminated, in one scratch buffer as long as the
    // text: on the stack for the usual short strings.
    enum { kStackLimit = 2000 };
    char stackBuffer[kStackLimit];
    char* buffer = stackBuffer;
    // Texts of 1984 characters or more go to the heap; 1983 still fit on the stack with their
    // terminator.
    if (length + 16 >= kStackLimit)
        buffer = static_cast<char*>(malloc_internal(length + 1, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
    // A writable copy is needed because each name is terminated in place, and the input need not
    // end in a NUL.
    memcpy(buffer, text, length);
    buffer[length] = '\0';

    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    size_t i = 0;
    while (i < length)
    {
        while (i < length && buffer[i] == ' ')
            i++;
        const size_t start = i;
        while (i < length && buffer[i] != ' ')
            i++;
        if (i > start)
        {
            // Overwrites the space after the name, or the final terminator when the name ends the
            // text, so that the lookup sees just this name.
            buffer[i] = '\0';
            set.Enable(CreateLocked(buffer + start, i - start));
        }
        // Steps over the separator just replaced; the scan for spaces would not skip a NUL.
        i++;
    }
    if (buffer != stackBuffer)
        free_alloc_internal(buffer, kMemTempAlloc);
}

void StringToKeywordSet(const KorviStr& text, ShaderKeywordSet& set)
{
    StringToKeywordSet(text.data(), text.size(), set);
}

void KeywordSetToKeywordNames(const ShaderKeywordSet& set, std::vector<std::string>& names)
{
    names.clear();
    names.reserve(set.CountEnabled());
    for (int k = 0; k < ShaderKeywordSet::kMaxShaderKeywords; k++)
        if (set.IsEnabled(k))
            names.push_back(GetKeywordName(k));
    // Ids follow registration order, which can differ between runs; sorting by name makes the text
    // depend only on which keywords are set.
    std::sort(names.begin(), names.end());
}

void KeywordSetToString(const ShaderKeywordSet& set, KorviStr& text)
{
    std::vector<std::string> names;
    KeywordSetToKeywordNames(set, names);
    Join(names, text);
}

void KeywordNamesToString(const std::vector<std::string>& names, KorviStr& text)
{
    std::vector<std::string> sorted(names);
    std::sort(sorted.begin(), sorted.end());
    Join(sorted, text);
}

void KeywordNamesToString(const std::vector<KorviStr>& names, KorviStr& text)
{
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const KorviStr& n : names)
        sorted.push_back(std::string(n.data(), n.size()));
    std::sort(sorted.begin(), sorted.end());
    Join(sorted, text);
}
}
