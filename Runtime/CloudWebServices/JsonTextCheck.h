#pragma once
// Whether a text read back from disk is exactly one JSON value, as the
// reader of the JSON code decides it (no nesting deeper than
// kJSONMaxNestingDepth, no embedded NUL), without building a document.
//
// Most texts are what this code wrote: objects of plain strings and
// integers. Those are recognised in one pass that copies nothing; anything
// else (fractions, exponents, \u escapes, long numbers, damage) goes to the
// full reader, which alone refuses, so the outcome is the reader's.
#include <cstddef>
#include "Runtime/JSONSerialize/JSONConfig.h"
#include <rapidjson/reader.h>

namespace KorviEngine { namespace CloudWebService {

// True only for texts the full reader accepts too: strings without \u
// escapes, integers of at most 18 digits, the three literals, and objects
// and arrays within the depth limit, around and between them JSON's
// whitespace. False says nothing (the full reader then decides).
bool IsPlainJsonValue(const char* text, size_t size);

// One checker serves many texts: the reader's scratch stack is kept.
class JsonTextChecker
{
public:
    bool IsOneValue(const char* text, size_t size);
    // The full reader alone (the fuzz target compares the two).
    bool IsOneValueByReader(const char* text, size_t size);

private:
    rapidjson::Reader m_Reader;
};

}} // namespace KorviEngine::CloudWebService
