#pragma once
// All variants of one stage of a pass, and the choice among them for a set
// of enabled keywords: the best-scoring variant (hits minus 16 per extra
// keyword) that is not known to fail on this device, remembered per wanted
// set in a match cache so that a repeated selection costs one 32-byte hash
// and one probe. Variants found unsupported are remembered by keyword set.
//
// Reference counted (atomically; it starts with one reference). Selection may
// run in render jobs: one spin lock guards the cache, the variant arrays and
// the unsupported list; compiling runs outside it.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/SubProgram.h"

class Shader;
class PropertyNamesSet;

namespace Prismel
{
class Pass;
struct ParserProgram;

// Selection outcomes.
enum ShaderSnippetResult { kShaderSnippetSuccess = 0, kShaderSnippetError = 1, kShaderSnippetUnsupported = 2 };

// Index of the best candidate, or -1 (none, or all unsupported).
int FindBestMatchingShaderKeywordSet(const ShaderKeywordSet& wanted, const std::vector<ShaderKeywordSet>& candidates,
    const std::vector<ShaderKeywordSet>* unsupported);
// XXH32 of the set's 32 bytes, seed 0x9747B287.
uint32_t ComputeShaderKeywordSetHash(const ShaderKeywordSet& keywords);

// A word lock: 0 free, 1 held for reading, -15 held for writing (both exclusive).
class ShaderSpinLock
{
public:
    void LockRead() { Acquire(1); }
    // Both holds are exclusive, so the holder alone writes the word: a
    // releasing store frees it without a second locked instruction.
    void UnlockRead() { m_Word.store(0, std::memory_order_release); }
    void LockWrite() { Acquire(-15); }
    void UnlockWrite() { m_Word.store(0, std::memory_order_release); }
    int32_t GetWord() const { return m_Word.load(); }

private:
    void Acquire(int32_t value)
    {
        int32_t expected = 0;
        while (!m_Word.compare_exchange_weak(expected, value, std::memory_order_acquire, std::memory_order_relaxed))
            expected = 0;
    }
    std::atomic<int32_t> m_Word{0};
};

class Program
{
public:
    Program(int expectedVariants, int stage);
    // Every variant of the parsed stage that can run here; the first is
    // compiled at once. names collects what the variants read.
    static Program* CreateFromParsedProgram(const ParserProgram& parsed, int stage, int gpuProgramID, PropertyNamesSet& names,
        const Shader* shader);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void Retain() { m_RefCount.fetch_add(1); }
    void Release();

    void AddSubProgram(SubProgram* sub);
    bool IsSupported() const;
    SubProgram* FindBestMatchingSubProgram(const ShaderKeywordSet& keywords) const;
    // The cached or newly chosen (and compiled) variant; may be null.
    SubProgram* GetMatchingSubProgram(const Shader* shader, const Pass* pass, const ShaderKeywordSet& wanted,
        ShaderKeywordSet* outUnsupportedKeywords, ShaderSnippetResult& result);
    void EnsureCompiledAndMarkUnsupportedIfFailed(SubProgram* sub, const ShaderKeywordSet& wanted, ShaderKeywordSet* outUnsupportedKeywords,
        ShaderSnippetResult& result);
    void MarkVariantAsUnsupported(const ShaderKeywordSet& keywords);
    bool HasMatchingVariants(const std::vector<ShaderKeywordSet>& list) const;
    void RemoveVariants(const std::vector<ShaderKeywordSet>& list);
    void ComputeSupportsShadows();
    bool GetSupportsShadows() const { return m_SupportsShadows; }
    std::vector<ShaderKeywordSet> CopyUnsupportedVariants() const;

    int GetSubProgramCount() const { return static_cast<int>(m_SubPrograms.size()); }
    SubProgram* GetSubProgram(int index) const { return m_SubPrograms[index]; }
    int GetStage() const { return m_Stage; }
    int GetGpuProgramID() const { return m_GpuProgramID; }
    void SetGpuProgramID(int id) { m_GpuProgramID = id; }
    size_t GetMatchCacheSize() const { return m_MatchCache.size(); }
    // Probes of the match cache so far (what a repeated selection costs).
    uint32_t GetMatchCacheProbes() const { return m_Probes.load(); }

    // Through Release only.
    ~Program();

private:

    struct KeyHash
    {
        size_t operator()(const ShaderKeywordSet& k) const { return ComputeShaderKeywordSetHash(k); }
    };

    std::atomic<int32_t> m_RefCount{1};
    std::vector<SubProgram*> m_SubPrograms;
    std::vector<ShaderKeywordSet> m_KeywordSets;
    std::unordered_map<ShaderKeywordSet, SubProgram*, KeyHash> m_MatchCache;
    std::vector<ShaderKeywordSet> m_UnsupportedVariants;
    mutable ShaderSpinLock m_Lock;
    std::atomic<uint32_t> m_Probes{0};
    int m_GpuProgramID = -1;
    int m_Stage;
    bool m_ReceivedSubPrograms = false;
    bool m_SupportsShadows = false;
};
}
