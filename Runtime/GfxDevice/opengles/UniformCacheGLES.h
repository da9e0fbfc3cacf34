#pragma once
// The last value written to every plain uniform of one program, so that an
// unchanged value costs no glUniform call. One offset (in 32-bit words) per
// value parameter, global parameters first, then those of each constant
// buffer in order; each parameter reserves its array size (at least 1) times
// its column count in words (matrices reserve none: they are never cached).
// Every word starts as the quiet-NaN pattern 0x7FC00000, so the first write
// of any value reaches GL. Thread of the GL context only.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

class GpuProgramParameters;

class UniformCacheGLES
{
public:
    enum { kMaxComparedWords = 64 };
    static constexpr uint32_t kUnsetWord = 0x7FC00000u;

    UniformCacheGLES();
    void Create(const GpuProgramParameters& params);
    void Release();

    // True when the value changed and was stored (the caller then uploads).
    // At most the parameter's reserved words are kept; values above 64
    // words are not compared and always count as changed. An index outside
    // the table is never cached (true).
    bool UpdateUniform(unsigned index, const void* data, unsigned words);

    unsigned GetParameterCount() const { return static_cast<unsigned>(m_Offsets.size()); }
    unsigned GetReservedWords(unsigned index) const;

private:
    dynamic_array<uint32_t> m_Offsets;   // one more than parameters: the end
    dynamic_array<uint32_t> m_Words;
};
