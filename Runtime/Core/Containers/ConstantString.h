#pragma once
// An immutable string that is either a pointer into the common-string buffer
// (shared, never freed) or a reference-counted heap copy. Copies share the
// text; the reference count is atomic, so values may cross threads.
#include <cstring>
#include "Runtime/Allocator/MemLabels.h"

class ConstantString
{
public:
    // The empty value: the engine's shared empty literal.
    ConstantString();
    ConstantString(const char* text, const MemLabelId& label);
    ConstantString(const ConstantString& other);
    ConstantString(ConstantString&& other);
    ~ConstantString();

    // Points at the common buffer when text is a common string, otherwise
    // makes a heap copy under label (with the common table's allocation root).
    void assign(const char* text, const MemLabelId& label);
    ConstantString& operator=(const char* text);
    void assign(const ConstantString& other);
    ConstantString& operator=(const ConstantString& other);
    ConstantString& operator=(ConstantString&& other);

    void create_empty();
    // Drops this value's share; the pointer becomes null.
    void cleanup();

    const char* c_str() const;
    bool empty() const { return c_str()[0] == 0; }
    // True while the text is a heap copy (not the common buffer, not the empty literal).
    bool owns_heap_copy() const;

    bool operator==(const ConstantString& other) const { return m_Buffer == other.m_Buffer || strcmp(c_str(), other.c_str()) == 0; }
    bool operator!=(const ConstantString& other) const { return !(*this == other); }
    bool operator<(const ConstantString& other) const { return strcmp(c_str(), other.c_str()) < 0; }

private:
    static bool IsHeapCopy(const char* buffer);
    const char* m_Buffer;
};
