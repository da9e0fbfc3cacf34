#pragma once
// A UTF-16 text buffer that either owns its characters (allocated under
// kMemUTF16String, 16-byte aligned) or borrows those of a managed string,
// which must then outlive the borrow. The empty string has no characters
// (null), length 0 and owns nothing. Main thread, like the managed strings
// it borrows from.
#include <cstdint>
#include "Runtime/Mono/MonoUtility.h"

class UTF16String
{
public:
    UTF16String() : text(nullptr), length(0), owns(false) {}
    // Converts; malformed UTF-8 gives the empty string.
    explicit UTF16String(const char* utf8Text);
    // Borrows; a null or empty managed string gives the empty string.
    explicit UTF16String(ScriptingStringPtr managedString);
    // Deep copies.
    UTF16String(const UTF16String& other);
    UTF16String& operator=(const UTF16String& other);
    ~UTF16String();

    void CopyString(const UTF16String& other);
    void BorrowString(ScriptingStringPtr managedString);
    // Frees owned characters and owns characters (from AllocateUTF16Memory) instead.
    void TakeOverPreAllocatedUTF16Bytes(uint16_t* characters, int32_t characterCount);
    // A new managed string with the same characters; null for the empty string.
    ScriptingStringPtr GetScriptingString() const;

    uint16_t* text;
    int32_t length;
    bool owns;

private:
    void FreeOwned();
};

// result takes over a fresh conversion.
void UTF8ToUTF16String(const char* utf8Text, UTF16String& result);

// For code outside that fills a buffer and hands it over.
extern "C" void* AllocateUTF16Memory(int32_t byteCount);
extern "C" void UTF16String_TakeOverPreAllocatedUTF16Bytes(UTF16String* string, uint16_t* characters, int32_t characterCount);
