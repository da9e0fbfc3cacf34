#pragma once
// Strings between the engine (UTF-8) and the managed runtime (UTF-16).
// A failed conversion into a managed string gives a new empty string, never
// null; a null managed string converts to an empty text. Any thread attached
// to the runtime may call these.
#include <cstddef>
#include <string>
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

// The string argument of a native call: one managed string handle, owning
// nothing. Length and GetRawCharBuffer do not check for null.
class ICallString
{
public:
    explicit ICallString(ScriptingStringPtr string = nullptr) : m_String(string) {}
    int Length() const { return scripting_string_length(m_String); }
    bool IsNull() const { return m_String == nullptr; }
    // Cut at the first NUL character.
    std::string AsUTF8() const { return std::string(MonoStringToCpp(m_String).c_str()); }
    operator std::string() const { return AsUTF8(); }
    uint16_t* GetRawCharBuffer() const { return scripting_string_chars(m_String); }
    ScriptingStringPtr GetScriptingString() const { return m_String; }
    void SetScriptingString(ScriptingStringPtr string) { m_String = string; }
    // Becomes a new empty managed string.
    void Clear() { m_String = scripting_string_new(""); }

private:
    ScriptingStringPtr m_String;
};
