#include "Runtime/Mono/MonoUtility.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include "Runtime/Mono/MonoIncludes.h"

namespace
{
    std::atomic<int> s_DomainUniqueId(0);

    ScriptingStringPtr EmptyWhenNull(MonoString* string)
    {
        return string != nullptr ? string : mono_string_new(mono_domain_get(), "");
    }
}

bool IsUtf16InAsciiRange(const uint16_t* chars, int count)
{
    for (int i = 0; i < count; i++)
        if (chars[i] > 127)
            return false;
    return true;
}

bool FastTestAndConvertUtf16ToAscii(char* dst, const uint16_t* chars, int count)
{
    for (int i = 0; i < count; i++)
    {
        if (chars[i] > 127)
            return false;
        dst[i] = static_cast<char>(chars[i]);
    }
    return true;
}

void fastUtf16ToAscii(char* dst, const uint16_t* chars, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = static_cast<char>(chars[i] & 0xFF);
}

std::string MonoStringToCpp(ScriptingStringPtr string)
{
    if (string == nullptr)
        return std::string();
    const int length = mono_string_length(string);
    if (length <= kFastStringConversionUnits)
    {
        char buffer[kFastStringConversionUnits];
        if (FastTestAndConvertUtf16ToAscii(buffer, mono_string_chars(string), length))
            return std::string(buffer, static_cast<size_t>(length));
    }
    char* converted = mono_string_to_utf8(string);
    if (converted == nullptr)
        return std::string();
    std::string result(converted);
    mono_free(converted);
    return result;
}

std::string scripting_cpp_string_for(ScriptingStringPtr string)
{
    return MonoStringToCpp(string);
}

std::string MonoStringToCppChecked(ScriptingObjectPtr object)
{
    if (object == nullptr || mono_object_get_class(object) != mono_get_string_class())
        return std::string();
    return MonoStringToCpp(reinterpret_cast<MonoString*>(object));
}

ScriptingStringPtr MonoStringNew(const char* text)
{
    return EmptyWhenNull(mono_string_new_wrapper(text));
}

ScriptingStringPtr MonoStringNew(const std::string& text)
{
    return MonoStringNewLength(text.data(), static_cast<unsigned>(text.size()));
}

ScriptingStringPtr MonoStringNewUTF16(const uint16_t* text)
{
    return EmptyWhenNull(mono_string_from_utf16(const_cast<mono_unichar2*>(text)));
}

ScriptingStringPtr MonoStringNewLength(const char* text, unsigned length)
{
    return EmptyWhenNull(mono_string_new_len(mono_domain_get(), text, length));
}

ScriptingStringPtr MonoStringFormat(const char* format, ...)
{
    char buffer[kScriptingMessageBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return MonoStringNew(buffer);
}

ScriptingStringPtr scripting_string_new(const char* text) { return MonoStringNew(text); }
ScriptingStringPtr scripting_string_new(const uint16_t* text) { return MonoStringNewUTF16(text); }
ScriptingStringPtr scripting_string_new(const char* text, unsigned length) { return MonoStringNewLength(text, length); }
uint16_t* scripting_string_chars(ScriptingStringPtr string) { return mono_string_chars(string); }
int scripting_string_length(ScriptingStringPtr string) { return mono_string_length(string); }

int MonoDomainGetUniqueId() { return s_DomainUniqueId.load(); }
void MonoDomainIncrementUniqueId() { s_DomainUniqueId++; }
