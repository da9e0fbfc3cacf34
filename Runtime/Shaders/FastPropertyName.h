#pragma once
// A shader property name as a 32-bit index. User names get indices from a
// process-wide table in order of first use; built-in names carry their
// built-in number with the top two bits telling the table (01 vector,
// 10 matrix, 11 texture environment). The shaders subsystem completes it.
#include <cstdint>

namespace Prismel
{
struct FastPropertyName
{
    enum : uint32_t { kBuiltinVector = 0x40000000u, kBuiltinMatrix = 0x80000000u, kBuiltinTexEnv = 0xC0000000u, kKindMask = 0xC0000000u };

    uint32_t index = 0xFFFFFFFFu;

    FastPropertyName() = default;
    explicit FastPropertyName(const char* name) { Init(name); }
    void Init(const char* name);
    bool IsValid() const { return index != 0xFFFFFFFFu; }
    bool IsBuiltin() const { return IsValid() && (index & kKindMask) != 0; }
    bool operator==(const FastPropertyName& o) const { return index == o.index; }
    bool operator!=(const FastPropertyName& o) const { return index != o.index; }
};
}
