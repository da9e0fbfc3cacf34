#pragma once
// The document model of the JSON transferers: rapidjson's UTF-8 values and
// documents over JSONAllocator, the output stream of the text writers, and
// the parse of a text into a document.
#include <cstddef>
#include <cstdint>
#include "Runtime/JSONSerialize/JSONConfig.h"
#include "Runtime/JSONSerialize/JSONAllocator.h"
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
// Deeper documents are refused while parsing: freeing and writing a document
// walk it recursively, and no transfer nests anywhere near as deep.
enum { kJSONMaxNestingDepth = 512 };

// Parses zero-terminated UTF-8 text into document. With inSitu the text is
// decoded in place (the buffer is changed and must outlive the document).
// The document is the root on success and null otherwise; the result holds
// the error code (rapidjson's) and its offset.
rapidjson::ParseResult ParseJSONDocument(JSONDocument& document, char* text, bool inSitu);

// The English message of a parse error code; "Unknown error." for codes
// outside the table.
const char* JSONParseErrorMessage(int code);

// The byte buffer the text writers put into: capacity doubles from 1.
class TempBufferWriter
{
public:
    typedef char Ch;
    TempBufferWriter() : m_Buffer(kMemTempAlloc) {}

    void Put(char c)
    {
        if (m_Buffer.size() == m_Buffer.capacity())
            m_Buffer.reserve(m_Buffer.capacity() == 0 ? 1 : m_Buffer.capacity() * 2);
        m_Buffer.push_back(c);
    }
    // Room for count more bytes, so that a token is put without regrowing.
    void Reserve(size_t count)
    {
        size_t needed = m_Buffer.size() + count;
        if (needed <= m_Buffer.capacity())
            return;
        size_t capacity = m_Buffer.capacity() == 0 ? 1 : m_Buffer.capacity();
        while (capacity < needed)
            capacity *= 2;
        m_Buffer.reserve(capacity);
    }
    void Flush() {}

    const char* GetData() const { return m_Buffer.data(); }
    size_t GetSize() const { return m_Buffer.size(); }

private:
    dynamic_array<char> m_Buffer;
};

namespace rapidjson
{
template<>
inline void PutReserve(TempBufferWriter& stream, size_t count) { stream.Reserve(count); }
}
