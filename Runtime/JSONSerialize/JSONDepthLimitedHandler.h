#pragma once
// The parser's events handed to a rapidjson document, refusing nesting deeper
// than kJSONMaxNestingDepth (the parser then stops with a handler error):
// freeing and writing a document walk it recursively, so a document of
// outside text must stay shallow. Document is any GenericDocument.
#include <cstdint>
#include "Runtime/JSONSerialize/JSONConfig.h"
#include <rapidjson/rapidjson.h>

// Deeper documents are refused while parsing; no stored or received JSON
// nests anywhere near as deep.
enum { kJSONMaxNestingDepth = 512 };

template <class Document>
struct JSONDepthLimitedHandler
{
    Document& document;
    int depth;

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(int64_t i) { return document.Int64(i); }
    bool Uint64(uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) { return document.RawNumber(text, length, copy); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return document.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document.Key(text, length, copy); }
    bool StartObject() { return ++depth <= kJSONMaxNestingDepth && document.StartObject(); }
    bool EndObject(rapidjson::SizeType count) { --depth; return document.EndObject(count); }
    bool StartArray() { return ++depth <= kJSONMaxNestingDepth && document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { --depth; return document.EndArray(count); }
};
