/*
 * Fills, copies, borrows and releases UTF-16 text, and converts it from UTF-8 and to managed
 * strings. The pointer, the length and the ownership flag change together: a call that replaces
 * the content first releases what was held, then sets all three. Owned buffers share one memory
 * label, whether allocated here or by outside code through the exported allocator, so a single
 * release path serves them all.
 */
#include "Runtime/Utilities/UTF16String.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Misc/UTF8.h"

namespace
{
const size_t kUTF16Alignment = 16;

uint16_t* AllocateUnits(size_t count)
{
    return static_cast<uint16_t*>(KORVI_MALLOC_ALIGNED(kMemUTF16String, count * sizeof(uint16_t), kUTF16Alignment));
}
}

UTF16String::UTF16String(const char* utf8Text) : text(nullptr), length(0), owns(false)
{
    const size_t bytes = utf8Text != nullptr ? strlen(utf8Text) : 0;
    if (bytes == 0)
        return;
    // One unit per input byte is always enough: sequences of one to three bytes give one unit, and
    // four bytes give a pair. "é" takes two bytes and yields one unit.
    uint16_t* units = AllocateUnits(bytes);
    // Managed strings keep every character, so pairs are written; text that
    // is not whole UTF-8 gives no string at all.
    const UTF8Unit* source = reinterpret_cast<const UTF8Unit*>(utf8Text);
    uint16_t* written = units;
    const ConversionResult result = ConvertUTF8toUTF16KeepingPairs(&source, source + bytes, &written, units + bytes);
    const int32_t produced = static_cast<int32_t>(written - units);
    if (result != kConversionOK || produced == 0)
    {
        // The buffer is not yet attached to the object, so the destructor would not release it.
        KORVI_FREE(kMemUTF16String, units);
        return;
    }
    text = units;
    length = produced;
    owns = true;
}

UTF16String::UTF16String(ScriptingStringPtr managedString) : text(nullptr), length(0), owns(false)
{
    BorrowString(managedString);
}

UTF16String::UTF16String(const UTF16String& other) : text(nullptr), length(0), owns(false)
{
    CopyString(other);
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    if (this != &other)
        CopyString(other);
    return *this;
}

UTF16String::~UTF16String()
{
    FreeOwned();
}

void UTF16String::FreeOwned()
{
    // Borrowed characters belong to the managed string and must not be freed. Resetting all fields
    // makes a repeated call harmless.
    if (owns)
        KORVI_FREE(kMemUTF16String, text);
    text = nullptr;
    length = 0;
    owns = false;
}

void UTF16String::CopyString(const UTF16String& other)
{
    // Without this check, FreeOwned would drop the very characters about to be copied.
    if (this == &other)
        return;
    FreeOwned();
    if (other.length == 0 || other.text == nullptr)
        return;
    // A borrowed source is copied too, so the result no longer depends on the managed string's
    // lifetime.
    text = AllocateUnits(static_cast<size_t>(other.length));
    memcpy(text, other.text, static_cast<size_t>(other.length) * sizeof(uint16_t));
    length = other.length;
    owns = true;
}

void UTF16String::BorrowString(ScriptingStringPtr managedString)
{
    FreeOwned();
    if (managedString == nullptr)
        return;
    const int32_t count = scripting_string_length(managedString);
    if (count <= 0)
        return;
    // owns stays false after FreeOwned, so the destructor leaves these characters alone.
    text = scripting_string_chars(managedString);
    length = count;
}

void UTF16String::TakeOverPreAllocatedUTF16Bytes(uint16_t* characters, int32_t characterCount)
{
    // Runs before the new pointer is stored, so characters must not be the buffer this object
    // already owns.
    FreeOwned();
    text = characters;
    length = characters != nullptr ? characterCount : 0;
    owns = characters != nullptr;
}

ScriptingStringPtr UTF16String::GetScriptingString() const
{
    if (length == 0 || text == nullptr)
        return nullptr;
    const size_t count = static_cast<size_t>(length);
    // The stored text carries no terminator, so a temporary copy adds one: 3 characters need 4
    // units, 8 bytes.
    uint16_t* terminated = static_cast<uint16_t*>(KORVI_MALLOC(kMemTempAlloc, (count + 1) * sizeof(uint16_t)));
    memcpy(terminated, text, count * sizeof(uint16_t));
    terminated[count] = 0;
    ScriptingStringPtr result = MonoStringNewUTF16(terminated);
    KORVI_FREE(kMemTempAlloc, terminated);
    return result;
}

void UTF8ToUTF16String(const char* utf8Text, UTF16String& result)
{
    UTF16String converted(utf8Text);
    result.TakeOverPreAllocatedUTF16Bytes(converted.text, converted.length);
    // result now owns the buffer. Without this reset, the destructor of converted would free it as
    // well. A failed conversion hands over null and leaves result empty.
    converted.owns = false;
    converted.text = nullptr;
    converted.length = 0;
}

extern "C" void* AllocateUTF16Memory(int32_t byteCount)
{
    // Uses the label that FreeOwned later frees with. A negative byteCount is treated as 0, as the
    // cast would otherwise turn it into a huge size.
    return KORVI_MALLOC_ALIGNED(kMemUTF16String, byteCount > 0 ? static_cast<size_t>(byteCount) : 0, kUTF16Alignment);
}

extern "C" void UTF16String_TakeOverPreAllocatedUTF16Bytes(UTF16String* string, uint16_t* characters, int32_t characterCount)
{
    string->TakeOverPreAllocatedUTF16Bytes(characters, characterCount);
}
