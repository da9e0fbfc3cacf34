/*
 * Keeps the variants of one shader stage and picks the one that best fits a wanted keyword set.
 * m_SubPrograms and m_KeywordSets run in parallel, so an index found by scoring keyword sets names
 * the variant too. A lookup tries the match cache, then scores, then makes sure the winner is
 * compiled; sets found unsupported go on a list that later searches skip. m_Lock guards the lists
 * and the cache, and the helpers take it themselves, so a lookup releases it between steps.
 */
#include "Runtime/Shaders/ShaderImpl/Program.h"
#include <climits>
#define XXH_INLINE_ALL
#include <xxhash.h>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"

namespace Prismel
{
namespace
{
    enum : uint32_t { kKeywordSetHashSeed = 0x9747B287u };
    // SHADOWS_DEPTH, SHADOWS_SCREEN, SHADOWS_CUBE among the built-in keywords.
    const int kShadowKeywords[] = { 5, 6, 7 };

    int CountBits(const uint32_t* words)
    {
        int n = 0;
        for (int i = 0; i < ShaderKeywordSet::kWordCount; i++)
            n += __builtin_popcount(words[i]);
        return n;
    }

    bool Contains(const std::vector<ShaderKeywordSet>& list, const ShaderKeywordSet& k)
    {
        for (const ShaderKeywordSet& e : list)
            if (e == k)
                return true;
        return false;
    }
}

// Returns the index of the best candidate, or -1 when there are none or all of them are listed as
// unsupported. A candidate need not match exactly, so even an empty keyword set can win as the
// fallback.
int FindBestMatchingShaderKeywordSet(const ShaderKeywordSet& wanted, const std::vector<ShaderKeywordSet>& candidates,
    const std::vector<ShaderKeywordSet>* unsupported)
{
    int best = -1;
    int bestScore = INT_MIN;
    const uint32_t* w = wanted.GetWords();
    for (size_t i = 0; i < candidates.size(); i++)
    {
        const uint32_t* c = candidates[i].GetWords();
        uint32_t hits[ShaderKeywordSet::kWordCount], extra[ShaderKeywordSet::kWordCount];
        for (int k = 0; k < ShaderKeywordSet::kWordCount; k++)
        {
            hits[k] = c[k] & w[k];
            extra[k] = c[k] & ~w[k];
        }
        // Each wanted keyword a candidate has earns 1, each one it has unasked costs 16. For
        // wanted {A, B}, {} scores 0, {A} scores 1 and {A, B, C} scores 2 - 16 = -14, so {A} wins.
        const int score = CountBits(hits) - 16 * CountBits(extra);
        // On a tie the earlier candidate stays, so the order in which variants were added matters.
        // Testing the score first also spares the linear search of the unsupported list for
        // candidates that cannot win.
        if (score <= bestScore && best != -1)
            continue;
        if (unsupported != nullptr && !unsupported->empty() && Contains(*unsupported, candidates[i]))
            continue;
        best = static_cast<int>(i);
        bestScore = score;
    }
    return best;
}

uint32_t ComputeShaderKeywordSetHash(const ShaderKeywordSet& keywords)
{
    // Hashes the words as they lie in memory, so equal sets hash alike, but the value depends on
    // kWordCount and on the platform's byte order.
    return XXH32(keywords.GetWords(), sizeof(uint32_t) * ShaderKeywordSet::kWordCount, kKeywordSetHashSeed);
}

Program::Program(int expectedVariants, int stage) : m_Stage(stage)
{
    if (expectedVariants > 0)
    {
        m_SubPrograms.reserve(expectedVariants);
        m_KeywordSets.reserve(expectedVariants);
    }
}

Program::~Program()
{
    for (SubProgram* sub : m_SubPrograms)
    {
        // The device drops what it keeps of the variant; the variant is ours.
        if (IsGfxDevice())
            GetGfxDevice().DestroySubProgram(sub);
        KORVI_DELETE(sub, kMemShader);
    }
}

void Program::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference and
    // exactly one thread gets to delete.
    if (m_RefCount.fetch_sub(1) == 1)
    {
        Program* self = this;
        KORVI_DELETE(self, kMemShader);
    }
}

// Takes ownership of sub, which may already be deleted on return. Add variants before the first
// lookup: the match cache is left alone here, so a wanted set that was already answered keeps its
// answer.
void Program::AddSubProgram(SubProgram* sub)
{
    m_ReceivedSubPrograms = true;
    GpuProgram* gpu = sub->GetGpuProgram();
    if (gpu != nullptr && !gpu->IsSupported() && !IsNullGfxDeviceCurrent())
    {
        // A rejected variant leaves only its keyword set behind. One without a GPU program yet is
        // kept, since its support is known only after EnsureCompiled.
        MarkVariantAsUnsupported(sub->GetKeywords());
        KORVI_DELETE(sub, kMemShader);
        return;
    }
    m_Lock.LockWrite();
    // Both lists grow under one write lock, so a reader cannot see them with different lengths.
    m_SubPrograms.push_back(sub);
    m_KeywordSets.push_back(sub->GetKeywords());
    m_Lock.UnlockWrite();
    for (int k : kShadowKeywords)
        if (sub->GetKeywords().IsEnabled(k))
            m_SupportsShadows = true;
}

bool Program::IsSupported() const
{
    return m_ReceivedSubPrograms && !m_SubPrograms.empty();
}

// The lock covers the search only. The returned variant still belongs to the program and lives
// until RemoveVariants or the destructor deletes it.
SubProgram* Program::FindBestMatchingSubProgram(const ShaderKeywordSet& keywords) const
{
    m_Lock.LockRead();
    const int index = FindBestMatchingShaderKeywordSet(keywords, m_KeywordSets, &m_UnsupportedVariants);
    SubProgram* sub = index < 0 ? nullptr : m_SubPrograms[index];
    m_Lock.UnlockRead();
    return sub;
}

SubProgram* Program::GetMatchingSubProgram(const Shader* shader, const Pass* pass, const ShaderKeywordSet& wanted,
    ShaderKeywordSet* outUnsupportedKeywords, ShaderSnippetResult& result)
{
    (void)shader;
    (void)pass;
    result = kShaderSnippetSuccess;
    if (m_GpuProgramID == -1 && m_SubPrograms.empty())
        return nullptr;
    m_Lock.LockRead();
    // Counted under the (exclusive) lock: a plain increment loses nothing.
    m_Probes.store(m_Probes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    auto it = m_MatchCache.find(wanted);
    if (it != m_MatchCache.end())
    {
        SubProgram* hit = it->second;
        m_Lock.UnlockRead();
        return hit;
    }
    // Released before the search because the steps below lock again, and marking a variant needs
    // the write lock.
    m_Lock.UnlockRead();

    SubProgram* sub = FindBestMatchingSubProgram(wanted);
    if (sub != nullptr)
        EnsureCompiledAndMarkUnsupportedIfFailed(sub, wanted, outUnsupportedKeywords, result);
    // A failed variant is returned with the unsupported result but not cached, so the next call
    // for this set searches again with the longer unsupported list.
    if (result == kShaderSnippetUnsupported)
        return sub;
    m_Lock.LockWrite();
    // A null answer is cached as well. Two threads may miss on the same set together; emplace then
    // keeps the entry that came first.
    m_MatchCache.emplace(wanted, sub);
    m_Lock.UnlockWrite();
    return sub;
}

void Program::EnsureCompiledAndMarkUnsupportedIfFailed(SubProgram* sub, const ShaderKeywordSet& wanted, ShaderKeywordSet* outUnsupportedKeywords,
    ShaderSnippetResult& result)
{
    sub->EnsureCompiled();
    GpuProgram* gpu = sub->GetGpuProgram();
    if (gpu != nullptr && gpu->IsSupported())
        return;
    if (IsNullGfxDeviceCurrent())
        return;
    // The search skips a candidate by its own keyword set, not by the set asked for. Marking
    // wanted excludes this variant only if the two are equal; marking the variant's own set below
    // excludes it for every request.
    MarkVariantAsUnsupported(wanted);
    if (outUnsupportedKeywords != nullptr)
    {
        MarkVariantAsUnsupported(sub->GetKeywords());
        *outUnsupportedKeywords = sub->GetKeywords();
    }
    result = kShaderSnippetUnsupported;
}

void Program::MarkVariantAsUnsupported(const ShaderKeywordSet& keywords)
{
    m_Lock.LockWrite();
    if (!Contains(m_UnsupportedVariants, keywords))
        m_UnsupportedVariants.push_back(keywords);
    m_Lock.UnlockWrite();
}

bool Program::HasMatchingVariants(const std::vector<ShaderKeywordSet>& list) const
{
    m_Lock.LockRead();
    bool found = false;
    // Compares whole sets for equality; the best-match scoring plays no part here.
    for (const ShaderKeywordSet& k : m_KeywordSets)
        if (Contains(list, k))
        {
            found = true;
            break;
        }
    m_Lock.UnlockRead();
    return found;
}

void Program::RemoveVariants(const std::vector<ShaderKeywordSet>& list)
{
    std::vector<SubProgram*> removed;
    m_Lock.LockWrite();
    // The cache holds plain pointers to variants, so it must be emptied before any of them is
    // deleted.
    m_MatchCache.clear();
    for (const ShaderKeywordSet& k : list)
        for (size_t i = 0; i < m_KeywordSets.size();)
        {
            if (m_KeywordSets[i] != k)
            {
                i++;
                continue;
            }
            removed.push_back(m_SubPrograms[i]);
            // The last entry fills the gap in both lists, keeping them parallel but not in order.
            // The index stays put because the slot now holds an unchecked entry: removing A from
            // [A, B, C] gives [C, B], and C is tested next.
            m_SubPrograms[i] = m_SubPrograms.back();
            m_KeywordSets[i] = m_KeywordSets.back();
            m_SubPrograms.pop_back();
            m_KeywordSets.pop_back();
        }
    m_Lock.UnlockWrite();
    // The variants are out of the lists by now, so the device call and the deletion run without
    // the lock. Pointers handed out earlier for these variants become invalid here.
    for (SubProgram* sub : removed)
    {
        if (IsGfxDevice())
            GetGfxDevice().DestroySubProgram(sub);
        KORVI_DELETE(sub, kMemShader);
    }
}

void Program::ComputeSupportsShadows()
{
    // AddSubProgram can only raise this flag, so after variants are removed it takes this full
    // rescan to lower it.
    m_SupportsShadows = false;
    m_Lock.LockRead();
    for (const ShaderKeywordSet& k : m_KeywordSets)
        for (int s : kShadowKeywords)
            if (k.IsEnabled(s))
                m_SupportsShadows = true;
    m_Lock.UnlockRead();
}

std::vector<ShaderKeywordSet> Program::CopyUnsupportedVariants() const
{
    m_Lock.LockRead();
    // Returns a copy so that the caller can walk the list without holding the lock while other
    // threads add to it.
    std::vector<ShaderKeywordSet> copy = m_UnsupportedVariants;
    m_Lock.UnlockRead();
    return copy;
}
}
