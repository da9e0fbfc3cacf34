/*
 * Turns text into a document by running rapidjson's reader as a generator inside Populate, which
 * takes over the root once the generator reports success. Events pass through the depth-limiting
 * handler on their way to the document, so nesting that is too deep ends as an ordinary parse
 * error. Callers get the result code and can turn it into text through a fixed table.
 */
#include "Runtime/JSONSerialize/JSONDocument.h"
#include <rapidjson/reader.h>
#include "Runtime/JSONSerialize/JSONDepthLimitedHandler.h"

namespace
{
    struct ParseGenerator
    {
        char* text;
        bool inSitu;
        rapidjson::ParseResult result;

        bool operator()(JSONDocument& document)
        {
            JSONDepthLimitedHandler<JSONDocument> handler = {document, 0};
            // Serves the reader's own parse stack and goes with it; the values that the handler
            // builds use the document's allocator.
            JSONAllocator allocator;
            rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JSONAllocator> reader(&allocator, kJSONParseStackBytes);
            if (inSitu)
            {
                rapidjson::InsituStringStream stream(text);
                result = reader.Parse<kJSONParseFlags | rapidjson::kParseInsituFlag>(stream, handler);
            }
            else
            {
                rapidjson::StringStream stream(text);
                result = reader.Parse<kJSONParseFlags>(stream, handler);
            }
            return !result.IsError();
        }
    };
}

rapidjson::ParseResult ParseJSONDocument(JSONDocument& document, char* text, bool inSitu)
{
    // Null text is parsed as this empty one, which gives the empty-document error; in-place
    // decoding is off then.
    char empty[1] = {0};
    ParseGenerator generator = {text != nullptr ? text : empty, inSitu && text != nullptr, rapidjson::ParseResult()};
    document.SetNull();
    document.Populate(generator);
    if (generator.result.IsError())
        document.SetNull();
    return generator.result;
}

const char* JSONParseErrorMessage(int code)
{
    // The parser's own English texts; kept here because the packaged parser
    // reworded one of them and scripts see these texts in exceptions.
    static const char* const kMessages[] = {
        "No error.",
        "The document is empty.",
        "The document root must not follow by other values.",
        "Invalid value.",
        "Missing a name for object member.",
        "Missing a colon after a name of object member.",
        "Missing a comma or '}' after an object member.",
        "Missing a comma or ']' after an array element.",
        "Incorrect hex digit after \\u escape in string.",
        "The surrogate pair in string is invalid.",
        "Invalid escape character in string.",
        "Missing a closing quotation mark in string.",
        "Invalid encoding in string.",
        "Number too big to be stored in double.",
        "Miss fraction part in number.",
        "Miss exponent in number.",
        "Terminate parsing due to Handler error.",
        "Unspecific syntax error."};
    // The table is indexed by the code itself, so a parser with another number of codes must stop
    // the build here.
    static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == rapidjson::kParseErrorUnspecificSyntaxError + 1,
                  "one text per parse error code");
    if (code < 0 || code > rapidjson::kParseErrorUnspecificSyntaxError)
        return "Unknown error.";
    return kMessages[code];
}
