#pragma once
// The document model of the JSON transferers: rapidjson's UTF-8 values and
// documents over JSONAllocator, the output stream of the text writers, and
// the parse of a text into a document.
#include <cstddef>
#include <cstdint>
#include "Runtime/JSONSerialize/JSONConfig.h"
#include "Runtime/JSONSerialize/JSONAllocator.h"
#include "Runtime/JSONSerialize/JSONDepthLimitedHandler.h"
#include "Runtime/Utilities/dynamic_array.h"
#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

typedef rapidjson::GenericValue<rapidjson::UTF8<>, JSONAllocator> JSONValue;
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, JSONAllocator, JSONAllocator> JSONDocument;

// NaN and the infinities are number tokens in both directions; parsing keeps
// its own stack on the heap, so nesting never costs machine stack.
enum
{
    kJSONParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag,
    kJSONParseStackBytes = 1024
};

// Parses zero-terminated UTF-8 text into document. With inSitu the text is
// decoded in place (the buffer is changed and must outlive the document).
// The document is the root on success and null otherwise; the result holds
// the error code (rapidjson's) and its offset.
rapidjson::ParseResult ParseJSONDocument(JSONDocument& document, char* text, bool inSitu);

// The English message of a parse error code; "Unknown error." for codes
// outside the table.
const char* JSONParseErrorMessage(int code);

// The byte buffer the text writers put into: capacity doubles from 1. The
// array's own size is the capacity; the bytes written are counted apart, so
// that a byte is put without the array's bookkeeping.
class TempBufferWriter
{
public:
    typedef char Ch;
    TempBufferWriter() : m_Buffer(kMemTempAlloc) {}

    void Put(char c)
    {
        if (m_Size == m_Buffer.size())
            Grow(m_Size + 1);
        m_Buffer.data()[m_Size++] = c;
    }
    // Room for count more bytes, so that a token is put without regrowing.
    void Reserve(size_t count)
    {
        if (m_Size + count > m_Buffer.size())
            Grow(m_Size + count);
    }
    // Room for count more bytes at the end, returned for the caller to fill;
    // Pop gives back what it did not use. Numbers are formatted straight
    // into the buffer this way.
    char* Push(size_t count)
    {
        Reserve(count);
        char* p = m_Buffer.data() + m_Size;
        m_Size += count;
        return p;
    }
    void Pop(size_t count) { m_Size -= count; }
    void Flush() {}

    const char* GetData() const { return m_Buffer.data(); }
    size_t GetSize() const { return m_Size; }

private:
    void Grow(size_t needed)
    {
        size_t capacity = m_Buffer.size() == 0 ? 1 : m_Buffer.size();
        while (capacity < needed)
            capacity *= 2;
        m_Buffer.resize_uninitialized(capacity);
    }

    dynamic_array<char> m_Buffer;
    size_t m_Size = 0;
};

namespace rapidjson
{
template<>
inline void PutReserve(TempBufferWriter& stream, size_t count) { stream.Reserve(count); }
}
