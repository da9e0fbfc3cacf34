#pragma once
// Strings between the engine (UTF-8) and the managed runtime (UTF-16).
// A failed conversion into a managed string gives a new empty string, never
// null; a null managed string converts to an empty text. Any thread attached
// to the runtime may call these.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ScriptingTypes.h"

// Strings of up to this many UTF-16 units that are pure ASCII convert on the
// stack, without a runtime allocation.
const int kFastStringConversionUnits = 256;
// Formatted managed strings and exception messages are cut to this size.
const int kScriptingMessageBufferSize = 5120;

std::string MonoStringToCpp(ScriptingStringPtr string);
std::string scripting_cpp_string_for(ScriptingStringPtr string);
// The text when the object is a managed string, otherwise empty.
std::string MonoStringToCppChecked(ScriptingObjectPtr object);

ScriptingStringPtr MonoStringNew(const char* text);
ScriptingStringPtr MonoStringNew(const std::string& text);
ScriptingStringPtr MonoStringNewUTF16(const uint16_t* text);
ScriptingStringPtr MonoStringNewLength(const char* text, unsigned length);
ScriptingStringPtr MonoStringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
ScriptingStringPtr scripting_string_new(const char* text);
ScriptingStringPtr scripting_string_new(const uint16_t* text);
ScriptingStringPtr scripting_string_new(const char* text, unsigned length);
uint16_t* scripting_string_chars(ScriptingStringPtr string);
int scripting_string_length(ScriptingStringPtr string);
namespace ScriptingStringLayout
{
    // Where a managed string keeps its characters, relative to the object,
    // once learnt from the runtime (the 32-bit length just before them);
    // negative until then, or when the runtime lays strings out otherwise.
    extern std::atomic<int> g_CharsOffset;
    uint16_t* CharsAndLengthFromRuntime(ScriptingStringPtr string, int& length);
}
// Both at once, in line: names passed by scripts every frame are read where
// they lie.
inline uint16_t* scripting_string_chars_and_length(ScriptingStringPtr string, int& length)
{
    const int offset = ScriptingStringLayout::g_CharsOffset.load(std::memory_order_relaxed);
    if (offset < 0)
        return ScriptingStringLayout::CharsAndLengthFromRuntime(string, length);
    char* chars = reinterpret_cast<char*>(string) + offset;
    std::memcpy(&length, chars - sizeof(int32_t), sizeof(length));
    return reinterpret_cast<uint16_t*>(chars);
}

// True when the engine's UTF-8 decoder accepts the bytes: what the string
// makers above turn into a managed string rather than the empty one.
bool IsScriptingTextValidUTF8(const char* text, size_t length);

bool IsUtf16InAsciiRange(const uint16_t* chars, int count);
// Copies units as bytes while each is ASCII; false at the first that is not
// (dst is then partly written).
bool FastTestAndConvertUtf16ToAscii(char* dst, const uint16_t* chars, int count);
// Copies every unit's low byte, unchecked.
void fastUtf16ToAscii(char* dst, const uint16_t* chars, int count);

// The process-wide domain counter (starts at 0).
int MonoDomainGetUniqueId();
void MonoDomainIncrementUniqueId();

// The UTF-8 text of a native call's string argument, cut at its first NUL
// character (a null string is empty). Short ASCII text (up to
// kFastStringConversionUnits units) is copied into the object itself, with
// neither the runtime's converter nor an allocation: most names a script
// passes (tags, messages, axes) are such. Anything else goes through the
// engine's encoder into a standard string; text the encoder refuses (a lone
// surrogate) is empty.
class ScriptingUTF8Text
{
public:
    explicit ScriptingUTF8Text(ScriptingStringPtr string);

    const char* c_str() const { return m_OnHeap ? m_Heap.c_str() : m_Inline; }
    size_t size() const { return m_OnHeap ? m_Heap.size() : m_Length; }
    bool empty() const { return size() == 0; }
    std::string str() const { return m_OnHeap ? m_Heap : std::string(m_Inline, m_Length); }
    operator std::string() const { return str(); }

    friend bool operator==(const ScriptingUTF8Text& text, const std::string& other) { return text.Equals(other.data(), other.size()); }
    friend bool operator==(const std::string& other, const ScriptingUTF8Text& text) { return text.Equals(other.data(), other.size()); }
    friend bool operator==(const ScriptingUTF8Text& text, const char* other) { return text.Equals(other, strlen(other)); }
    friend bool operator==(const char* other, const ScriptingUTF8Text& text) { return text.Equals(other, strlen(other)); }
    // Test messages show the text.
    friend std::ostream& operator<<(std::ostream& stream, const ScriptingUTF8Text& text);

private:
    bool Equals(const char* other, size_t length) const { return size() == length && memcmp(c_str(), other, length) == 0; }

    bool m_OnHeap;
    size_t m_Length;
    char m_Inline[kFastStringConversionUnits + 1];
    std::string m_Heap;
};

// The string argument of a native call: one managed string handle, owning
// nothing. Length and GetRawCharBuffer do not check for null.
class ICallString
{
public:
    explicit ICallString(ScriptingStringPtr string = nullptr) : m_String(string) {}
    int Length() const { return scripting_string_length(m_String); }
    bool IsNull() const { return m_String == nullptr; }
    // Cut at the first NUL character.
    ScriptingUTF8Text AsUTF8() const { return ScriptingUTF8Text(m_String); }
    operator std::string() const { return AsUTF8().str(); }
    // As an engine string (empty for null), cut the same way.
    core::string ToCoreString() const { return core::string(AsUTF8().c_str()); }
    uint16_t* GetRawCharBuffer() const { return scripting_string_chars(m_String); }
    uint16_t* GetRawCharBuffer(int& length) const { return scripting_string_chars_and_length(m_String, length); }
    ScriptingStringPtr GetScriptingString() const { return m_String; }
    void SetScriptingString(ScriptingStringPtr string) { m_String = string; }
    // Becomes a new empty managed string.
    void Clear() { m_String = scripting_string_new(""); }

private:
    ScriptingStringPtr m_String;
};
