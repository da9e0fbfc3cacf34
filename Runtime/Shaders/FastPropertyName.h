#pragma once
// A shader property name as a signed 32-bit index into one process-wide
// registry of texts. -1 names nothing. Plain names (top bits 00) count up
// from 0 in order of first registration; built-in names carry their number in
// the device's built-in tables in the low 30 bits, with the top two bits
// telling the table (01 vector, 10 matrix, 11 texture environment).
//
// Names are compared, copied and ordered as integers (signed order, so
// built-in matrix and texture names sort before plain names and built-in
// vectors after them). The registry exists between
// CommonPropertyNames::StaticInitialize and StaticCleanup (start-up order 0);
// names made from text before that (statics) wait in a pending list and get
// their index at start-up, so such texts must live until then (literals).
//
// Threads: registration and text lookups take the registry's lock, so the
// loading thread may register names while the main thread registers and
// looks up; GetName of a registered index reads without the lock (the
// index-to-text table never moves an entry).
#include <cstdint>

namespace Prismel
{
struct FastPropertyName
{
    enum : int32_t
    {
        kBuiltinVector = 0x40000000,
        kBuiltinMatrix = static_cast<int32_t>(0x80000000u),
        kBuiltinTexEnv = static_cast<int32_t>(0xC0000000u),
        kKindMask = static_cast<int32_t>(0xC0000000u),
        kNumberMask = 0x3FFFFFFF
    };

    int32_t index = -1;

    FastPropertyName() = default;
    explicit FastPropertyName(const char* name) { Init(name); }

    // Looks the text up, registering it when new (case-sensitive; any text,
    // the empty one included, is a name).
    void Init(const char* name);
    // The name whose text has this 28-bit hash among the registered ones
    // (the last in byte order when several share it); -1 when none.
    void InitBy28BitHash(uint32_t hash);
    // "<noninit>" for -1 and for indices without text.
    const char* GetName() const;
    bool IsValid() const { return index != -1; }
    bool IsBuiltin() const { return index != -1 && (index & kKindMask) != 0; }
    // Built-in number (low 30 bits).
    int BuiltinNumber() const { return index & kNumberMask; }

    bool operator==(const FastPropertyName& o) const { return index == o.index; }
    bool operator!=(const FastPropertyName& o) const { return index != o.index; }
    bool operator<(const FastPropertyName& o) const { return index < o.index; }

    static const char* GetTypeString() { return "FastPropertyName"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The index of a text, registering it when new. The registry must exist.
int GetFastPropertyIndexByName(const char* name);
// Low 28 bits of the CRC-32 of the text (terminator excluded).
uint32_t GenerateFastPropertyName28BitHash(const char* name);

namespace CommonPropertyNames
{
    enum { kMaxPendingPropertyNames = 500 };
    void StaticInitialize(void*);
    void StaticCleanup(void*);
    // Number of plain names handed out.
    int GetPlainNameCount();
}
}

#include <string>

// Stored form: a structure "FastPropertyName" holding one string "name".
// Writing writes GetName ("<noninit>" for no name); reading registers the
// text, and only when the stored type really had the field.
template<class TransferFunction>
void Prismel::FastPropertyName::Transfer(TransferFunction& transfer)
{
    std::string text;
    if (!transfer.IsReading())
        text = GetName();
    transfer.Transfer(text, "name");
    if (transfer.IsReading() && transfer.DidReadLastProperty())
        Init(text.c_str());
}
