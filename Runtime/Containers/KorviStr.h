#pragma once
// The engine string of serialized and script-facing text, and the string of
// short-lived text under the temporary label.
#include <string>
#include "Runtime/Allocator/STLAllocator.h"

typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, kMemStringId, 16> > KorviStrBase;

// A standard string accounted under the label String. It is built from C
// strings, plain standard strings and other engine strings, and converts back
// to a plain standard string.
class KorviStr : public KorviStrBase
{
public:
    using KorviStrBase::KorviStrBase;
    KorviStr() {}
    KorviStr(const KorviStrBase& other) : KorviStrBase(other) {}
    KorviStr(KorviStrBase&& other) : KorviStrBase(std::move(other)) {}
    KorviStr(const std::string& text) : KorviStrBase(text.data(), text.size()) {}
    KorviStr(const KorviStr& other) = default;
    KorviStr(KorviStr&& other) = default;

    KorviStr& operator=(const KorviStr& other) = default;
    KorviStr& operator=(KorviStr&& other) = default;
    KorviStr& operator=(const KorviStrBase& other) { KorviStrBase::operator=(other); return *this; }
    KorviStr& operator=(KorviStrBase&& other) { KorviStrBase::operator=(std::move(other)); return *this; }
    KorviStr& operator=(const std::string& text) { assign(text.data(), text.size()); return *this; }
    KorviStr& operator=(const char* text) { KorviStrBase::operator=(text); return *this; }
    KorviStr& operator=(char c) { KorviStrBase::operator=(c); return *this; }

    operator std::string() const { return std::string(data(), size()); }
};

// Text that lives only for the current operation (label TempAlloc).
typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, kMemTempAllocId, 16> > TempString;
