#include "Runtime/Mono/MonoUtility.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Misc/UTF8.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    std::atomic<int> s_DomainUniqueId(0);

    ScriptingStringPtr EmptyWhenNull(MonoString* string)
    {
        return string != nullptr ? string : mono_string_new(mono_domain_get(), "");
    }

    bool IsAscii(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; i++)
            if (static_cast<unsigned char>(text[i]) > 127)
                return false;
        return true;
    }

    // The runtime's own decoder refuses only some malformed text: a lead
    // byte followed by a non-continuation byte becomes a wrong character. So
    // text that is not pure ASCII is decoded here and handed over as UTF-16;
    // anything the engine's decoder refuses gives the empty string.
    ScriptingStringPtr NewFromUTF8(const char* text, size_t length)
    {
        if (text == nullptr)
            return EmptyWhenNull(nullptr);
        if (IsAscii(text, length))
            return EmptyWhenNull(mono_string_new_len(mono_domain_get(), text, static_cast<unsigned>(length)));
        // One unit per byte is always enough (see UTF8.h).
        dynamic_array<UTF16Unit> units(length, kMemUTF16String);
        const UTF8Unit* source = reinterpret_cast<const UTF8Unit*>(text);
        UTF16Unit* target = units.data();
        if (ConvertUTF8toUTF16KeepingPairs(&source, source + length, &target, units.data() + length) != kConversionOK)
            return EmptyWhenNull(nullptr);
        return EmptyWhenNull(mono_string_new_utf16(mono_domain_get(), units.data(), static_cast<int32_t>(target - units.data())));
    }
}

bool IsScriptingTextValidUTF8(const char* text, size_t length)
{
    if (text == nullptr || IsAscii(text, length))
        return true;
    // Decoded in windows: a window that ends inside a sequence stops before
    // it, and the next one starts there.
    const UTF8Unit* source = reinterpret_cast<const UTF8Unit*>(text);
    const UTF8Unit* const end = source + length;
    const size_t kWindow = 256;
    UTF16Unit units[kWindow];
    while (source < end)
    {
        const UTF8Unit* windowEnd = end - source > static_cast<ptrdiff_t>(kWindow) ? source + kWindow : end;
        UTF16Unit* target = units;
        const ConversionResult result = ConvertUTF8toUTF16KeepingPairs(&source, windowEnd, &target, units + kWindow);
        if (result == kSourceIllegal || (result == kSourceExhausted && windowEnd == end))
            return false;
    }
    return true;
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

namespace
{
    // The engine's encoder, so that a lone surrogate is refused (empty text)
    // the same way malformed UTF-8 is refused on the way in; cut at the first
    // NUL, as the runtime's conversion did.
    std::string ConvertWithEncoder(ScriptingStringPtr string, int length)
    {
        const UTF16Unit* source = mono_string_chars(string);
        std::string result(4 * static_cast<size_t>(length), '\0');
        UTF8Unit* target = reinterpret_cast<UTF8Unit*>(&result[0]);
        if (ConvertUTF16toUTF8(&source, source + length, &target, target + result.size(), kStrictConversion) != kConversionOK)
            return std::string();
        result.resize(static_cast<size_t>(target - reinterpret_cast<UTF8Unit*>(&result[0])));
        const size_t nul = result.find('\0');
        if (nul != std::string::npos)
            result.resize(nul);
        return result;
    }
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
    return ConvertWithEncoder(string, length);
}

ScriptingUTF8Text::ScriptingUTF8Text(ScriptingStringPtr string) : m_OnHeap(false), m_Length(0)
{
    m_Inline[0] = '\0';
    if (string == nullptr)
        return;
    const int length = mono_string_length(string);
    // Every unit is tested before the cut, so that text the encoder would
    // refuse behind a NUL is refused here too.
    if (length <= kFastStringConversionUnits && FastTestAndConvertUtf16ToAscii(m_Inline, mono_string_chars(string), length))
    {
        m_Inline[length] = '\0';
        m_Length = strlen(m_Inline);
        return;
    }
    m_Heap = ConvertWithEncoder(string, length);
    m_OnHeap = true;
}

std::ostream& operator<<(std::ostream& stream, const ScriptingUTF8Text& text)
{
    return stream.write(text.c_str(), static_cast<std::streamsize>(text.size()));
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
    return NewFromUTF8(text, text != nullptr ? strlen(text) : 0);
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
    return NewFromUTF8(text, length);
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
namespace ScriptingStringLayout
{
    // Learnt from the runtime on the first string asked about: the
    // runtime's own accessors change the thread's collector state on every
    // call, which costs scripts that pass names each frame as much as the
    // work they asked for. The length is the 32-bit count just before the
    // characters; when the first string shows otherwise, every call keeps
    // asking the runtime. -1: not learnt yet, -2: ask the runtime.
    std::atomic<int> g_CharsOffset{-1};
}

namespace
{
    int StringCharsOffset(ScriptingStringPtr string)
    {
        int offset = ScriptingStringLayout::g_CharsOffset.load(std::memory_order_relaxed);
        if (offset != -1)
            return offset;
        char* base = reinterpret_cast<char*>(string);
        char* chars = reinterpret_cast<char*>(mono_string_chars(string));
        int32_t length = 0;
        std::memcpy(&length, chars - sizeof(int32_t), sizeof(length));
        const bool laidOut = chars > base + sizeof(int32_t) && chars - base < 64 && length == mono_string_length(string);
        offset = laidOut ? int(chars - base) : -2;
        ScriptingStringLayout::g_CharsOffset.store(offset, std::memory_order_relaxed);
        return offset;
    }
}

uint16_t* scripting_string_chars(ScriptingStringPtr string)
{
    const int offset = StringCharsOffset(string);
    return offset >= 0 ? reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(string) + offset) : mono_string_chars(string);
}
int scripting_string_length(ScriptingStringPtr string)
{
    const int offset = StringCharsOffset(string);
    if (offset < 0)
        return mono_string_length(string);
    int32_t length;
    std::memcpy(&length, reinterpret_cast<char*>(string) + offset - int(sizeof(int32_t)), sizeof(length));
    return length;
}
uint16_t* ScriptingStringLayout::CharsAndLengthFromRuntime(ScriptingStringPtr string, int& length)
{
    if (StringCharsOffset(string) >= 0)
        return scripting_string_chars_and_length(string, length);
    length = mono_string_length(string);
    return mono_string_chars(string);
}

int MonoDomainGetUniqueId() { return s_DomainUniqueId.load(); }
void MonoDomainIncrementUniqueId() { s_DomainUniqueId++; }
