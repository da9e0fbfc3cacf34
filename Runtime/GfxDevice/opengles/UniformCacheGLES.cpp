/*
 * Decides whether a uniform value has to be uploaded, by comparing it with the copy kept from the
 * last write. Create lays all parameters out in one flat word table, and UpdateUniform finds a
 * parameter's slot through m_Offsets and refreshes it. Until Create has run, and again after
 * Release, there are no slots and values count as changed.
 */
#include "Runtime/GfxDevice/opengles/UniformCacheGLES.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GpuProgramParameters.h"

namespace
{
    uint32_t ReservedWordsOfParam(const GpuProgramParameters::ValueParameter& p)
    {
        if (p.flags & GpuProgramParameters::kMatrixFlag)
            return 0;
        // An array size of 0 still reserves one element; 3 elements of 4 columns take 12 words.
        return static_cast<uint32_t>(std::max(p.arraySize, 1)) * std::max<uint32_t>(p.colCount, 1);
    }
}

UniformCacheGLES::UniformCacheGLES()
    : m_Offsets(kMemShader)
    , m_Words(kMemShader)
{
}

void UniformCacheGLES::Create(const GpuProgramParameters& params)
{
    m_Offsets.clear();
    uint32_t total = 0;
    auto add = [&](const GpuProgramParameters::ValueParameterArray& list)
    {
        for (const GpuProgramParameters::ValueParameter& p : list)
        {
            m_Offsets.push_back(total);
            total += ReservedWordsOfParam(p);
        }
    };
    add(params.GetValueParams());
    for (const GpuProgramParameters::ConstantBuffer& cb : params.GetConstantBuffers())
        add(cb.valueParams);
    // The closing offset gives the last parameter an end: sizes 4, 0 and 12 store 0, 4, 4, 16.
    m_Offsets.push_back(total);
    m_Words.resize_uninitialized(total);
    std::fill(m_Words.begin(), m_Words.end(), kUnsetWord);
}

void UniformCacheGLES::Release()
{
    m_Offsets.clear();
    m_Words.clear();
}

unsigned UniformCacheGLES::GetReservedWords(unsigned index) const
{
    if (index + 1 >= m_Offsets.size())
        return 0;
    return m_Offsets[index + 1] - m_Offsets[index];
}

bool UniformCacheGLES::UpdateUniform(unsigned index, const void* data, unsigned words)
{
    const unsigned reserved = GetReservedWords(index);
    if (reserved == 0)
        return true;
    uint32_t* stored = m_Words.data() + m_Offsets[index];
    // Never more than the parameter reserved: a longer value would run into
    // the next parameter's words (or past the table).
    const unsigned kept = std::min(words, reserved);
    // The length checks come first, so memcmp never reads past the slot. It compares bits, so 0.0
    // and -0.0 count as different.
    if (words <= kMaxComparedWords && words <= reserved && std::memcmp(stored, data, words * 4u) == 0)
        return false;
    std::memcpy(stored, data, kept * 4u);
    return true;
}
