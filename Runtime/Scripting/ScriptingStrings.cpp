#include "Runtime/Scripting/ScriptingStrings.h"
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/dynamic_array.h"

struct _MonoString
{
    int32_t length;
    uint16_t chars[1];  // length units and a zero
};

namespace
{
// Every string made stays listed for the life of the process, as a collected
// heap holds its strings; the list itself is never destroyed, so it still
// holds them while the process ends.
Mutex& StringListMutex()
{
    static Mutex mutex;
    return mutex;
}
dynamic_array<MonoString*>& StringList()
{
    static dynamic_array<MonoString*>* strings = KORVI_NEW(dynamic_array<MonoString*>, kMemScriptingNativeRuntime)(kMemScriptingNativeRuntime);
    return *strings;
}
}

ScriptingStringPtr MonoStringNewUTF16(const uint16_t* text)
{
    int32_t length = 0;
    while (text[length] != 0)
        length++;
    const size_t bytes = offsetof(MonoString, chars) + (static_cast<size_t>(length) + 1) * sizeof(uint16_t);
    void* memory = KORVI_MALLOC(kMemScriptingNativeRuntime, bytes);
    MonoString* string = new (memory) MonoString;
    string->length = length;
    memcpy(string->chars, text, (static_cast<size_t>(length) + 1) * sizeof(uint16_t));
    Mutex::AutoLock lock(StringListMutex());
    StringList().push_back(string);
    return string;
}

int32_t scripting_string_length(ScriptingStringPtr string)
{
    return string != nullptr ? string->length : 0;
}

const uint16_t* scripting_string_chars(ScriptingStringPtr string)
{
    return string != nullptr ? string->chars : nullptr;
}
