/*
 * Turns property texts into integer indices and back, through a map from text to index and a
 * chunked table from index to text. Init hands a text to RegisterLocked, which returns the known
 * index or makes one, trying the built-in tables before the next plain number. Map and table
 * change under s_Lock, while GetName takes no lock and relies on the published count.
 * StaticInitialize builds both containers and then gives the queued names their indices;
 * StaticCleanup frees the texts, the map and the table.
 */
#include "Runtime/Shaders/FastPropertyName.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace Prismel
{
namespace
{
    const char* const kNonInit = "<noninit>";

    struct CStringCompare
    {
        // The keys are pointers, so they must be compared by content. This byte order also decides
        // which text wins in InitBy28BitHash.
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };
    typedef std::map<const char*, int32_t, CStringCompare, stl_allocator<std::pair<const char* const, int32_t>, kMemShaderId> > NameToIndexMap;

    // Plain index -> text, in chunks that never move once made, so GetName
    // reads a published entry without the lock. 4096 chunks of 1024 entries
    // hold far more names than any content registers.
    enum { kChunkShift = 10, kChunkSize = 1 << kChunkShift, kMaxChunks = 4096 };
    struct IndexToNameTable
    {
        // Null marks a chunk not made yet; RegisterLocked fills slots in rising order as indices
        // are handed out.
        std::atomic<const char**> chunks[kMaxChunks];
    };

    struct PendingName
    {
        // Written through at start-up, so the queued object must still be at this address then.
        FastPropertyName* name;
        const char* text;
    };

    std::mutex s_Lock;
    // Null means the registry does not exist, and Init then queues names instead of registering
    // them.
    NameToIndexMap* s_PropertyNameToIndex = nullptr;
    IndexToNameTable* s_PropertyIndexToName = nullptr;
    // Plain indices whose text is published in s_PropertyIndexToName.
    std::atomic<int32_t> s_NextPropertyIndex(0);
    // A plain array needs no constructor, so static constructors elsewhere can queue names
    // whatever the order of static initialisation.
    PendingName s_PendingPropertyNames[CommonPropertyNames::kMaxPendingPropertyNames];
    int s_PendingPropertyNameCount = 0;

    char* CopyText(const char* text)
    {
        const size_t length = strlen(text) + 1;
        AutoScopeRoot root(gPrismelContainer);
        char* copy = static_cast<char*>(KORVI_MALLOC_ALIGNED(kMemShader, length, 16));
        memcpy(copy, text, length);
        return copy;
    }

    // With s_Lock held and the registry present.
    int32_t RegisterLocked(const char* text)
    {
        // Built-in names are found here too once used, which saves asking the three tables again.
        NameToIndexMap::iterator it = s_PropertyNameToIndex->find(text);
        if (it != s_PropertyNameToIndex->end())
            return it->second;

        int number = -1;
        int32_t index;
        // The table number fills the low bits under the kind: number 70 in the vector table gives
        // 0x40000046.
        if (IsVectorBuiltinParam(text, &number))
            index = FastPropertyName::kBuiltinVector | number;
        else if (IsMatrixBuiltinParam(text, &number))
            index = FastPropertyName::kBuiltinMatrix | number;
        else if (IsTexEnvBuiltinParam(text, &number))
            index = FastPropertyName::kBuiltinTexEnv | number;
        else
        {
            // Relaxed is enough because writers hold s_Lock. Index 1025, for example, lands in
            // chunk 1, entry 1.
            index = s_NextPropertyIndex.load(std::memory_order_relaxed);
            const int chunk = index >> kChunkShift;
            if (chunk >= kMaxChunks)
            {
                // Four million distinct names: no content does this; refuse
                // rather than hand out an index without text.
                printf_console("Shader property name registry is full; '%s' is not registered\n", text);
                return -1;
            }
            const char** entries = s_PropertyIndexToName->chunks[chunk].load(std::memory_order_relaxed);
            if (entries == nullptr)
            {
                entries = static_cast<const char**>(KORVI_MALLOC(kMemShader, sizeof(const char*) * kChunkSize));
                s_PropertyIndexToName->chunks[chunk].store(entries, std::memory_order_release);
            }
            char* copy = CopyText(text);
            // The text goes into its slot before the count is raised below. The release store
            // there pairs with the acquire load in GetName, so a reader that sees the new count
            // also sees the chunk and the text.
            entries[index & (kChunkSize - 1)] = copy;
            s_PropertyNameToIndex->insert(std::make_pair(static_cast<const char*>(copy), index));
            s_NextPropertyIndex.store(index + 1, std::memory_order_release);
            return index;
        }
        // The key must be a copy here as well: the caller's text may be temporary, and
        // StaticCleanup frees every key. The plain count stays as it is, since the index comes
        // from the built-in table.
        s_PropertyNameToIndex->insert(std::make_pair(static_cast<const char*>(CopyText(text)), index));
        return index;
    }

    RegisterRuntimeInitializeAndCleanup s_PropertyNamesCallbacks(CommonPropertyNames::StaticInitialize, CommonPropertyNames::StaticCleanup, 0);
}

void FastPropertyName::Init(const char* text)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_PropertyNameToIndex == nullptr)
    {
        if (s_PendingPropertyNameCount >= CommonPropertyNames::kMaxPendingPropertyNames)
        {
            // A build fault: more names made by static constructors than the
            // list holds. Such a name would silently stay without an index.
            fprintf(stderr, "Too many shader property names created before start-up (%d); '%s' cannot be queued\n",
                CommonPropertyNames::kMaxPendingPropertyNames, text);
            abort();
        }
        // Neither the object nor the text is copied, and the index stays as it was until
        // StaticInitialize writes it.
        s_PendingPropertyNames[s_PendingPropertyNameCount].name = this;
        s_PendingPropertyNames[s_PendingPropertyNameCount].text = text;
        s_PendingPropertyNameCount++;
        return;
    }
    index = RegisterLocked(text);
}

void FastPropertyName::InitBy28BitHash(uint32_t hash)
{
    index = -1;
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_PropertyNameToIndex == nullptr)
        return;
    // Hashes every registered text with the lock held, so the cost grows with the registry. There
    // is no early exit, because a later match must replace an earlier one.
    for (NameToIndexMap::const_iterator it = s_PropertyNameToIndex->begin(); it != s_PropertyNameToIndex->end(); ++it)
        if (GenerateFastPropertyName28BitHash(it->first) == hash)
            index = it->second;
}

const char* FastPropertyName::GetName() const
{
    // This test must come first: -1 has both top bits set and would otherwise pass for a texture
    // environment name.
    if (index == -1)
        return kNonInit;
    const int number = index & kNumberMask;
    switch (index & kKindMask)
    {
        case kBuiltinTexEnv: return GetBuiltinTexEnvParamName(number);
        case kBuiltinVector: return GetBuiltinVectorParamName(number);
        case kBuiltinMatrix: return GetBuiltinMatrixParamName(number);
        default: break;
    }
    // The kind bits are zero here, so the index is not negative and the upper bound is the one
    // range check needed.
    if (index >= s_NextPropertyIndex.load(std::memory_order_acquire) || s_PropertyIndexToName == nullptr)
        return kNonInit;
    const char** entries = s_PropertyIndexToName->chunks[index >> kChunkShift].load(std::memory_order_acquire);
    return entries[index & (kChunkSize - 1)];
}

int GetFastPropertyIndexByName(const char* text)
{
    // Init would queue the address of this local if the registry were absent, hence the
    // precondition that it exists.
    FastPropertyName name;
    name.Init(text);
    return name.index;
}

uint32_t GenerateFastPropertyName28BitHash(const char* text)
{
    // The mask drops the top four bits: "abc" has CRC 0x352441C2 and gives 0x052441C2.
    return CRCDone(CRCFeed(CRCBegin(), text, strlen(text))) & 0x0FFFFFFFu;
}

namespace CommonPropertyNames
{
    void StaticInitialize(void*)
    {
        // Must precede the pending names below, because RegisterLocked looks them up in the
        // built-in tables.
        InitializeBuiltinShaderParamNames();
        std::lock_guard<std::mutex> lock(s_Lock);
        s_PropertyNameToIndex = KORVI_NEW(NameToIndexMap, kMemShader)();
        s_PropertyIndexToName = KORVI_NEW(IndexToNameTable, kMemShader)();
        for (int c = 0; c < kMaxChunks; c++)
            s_PropertyIndexToName->chunks[c].store(nullptr, std::memory_order_relaxed);
        s_NextPropertyIndex.store(0, std::memory_order_relaxed);
        // Queue order sets the order of new plain indices; a text queued twice gets the same index
        // both times.
        for (int i = 0; i < s_PendingPropertyNameCount; i++)
            s_PendingPropertyNames[i].name->index = RegisterLocked(s_PendingPropertyNames[i].text);
    }

    void StaticCleanup(void*)
    {
        {
            std::lock_guard<std::mutex> lock(s_Lock);
            if (s_PropertyNameToIndex == nullptr)
                return;
            // Freeing keys during the walk works because stepping and destroying a map compare no
            // keys. No lookup may come between this loop and the delete.
            for (NameToIndexMap::iterator it = s_PropertyNameToIndex->begin(); it != s_PropertyNameToIndex->end(); ++it)
                KORVI_FREE(kMemShader, const_cast<char*>(it->first));
            KORVI_DELETE(s_PropertyNameToIndex, kMemShader);
            // With the count at zero, plain indices fail the range check in GetName before the
            // chunks go away.
            s_NextPropertyIndex.store(0, std::memory_order_release);
            // Frees the pointer arrays alone; the texts they point to are the map keys freed
            // above.
            for (int c = 0; c < kMaxChunks; c++)
                if (const char** entries = s_PropertyIndexToName->chunks[c].load(std::memory_order_relaxed))
                    KORVI_FREE(kMemShader, entries);
            KORVI_DELETE(s_PropertyIndexToName, kMemShader);
        }
        CleanupBuiltinShaderParamNames();
    }

    int GetPlainNameCount()
    {
        // Built-in names are not counted, as they take no plain index.
        return s_NextPropertyIndex.load(std::memory_order_acquire);
    }
}
}
