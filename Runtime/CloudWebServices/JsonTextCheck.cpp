#include "Runtime/CloudWebServices/JsonTextCheck.h"
#include <cstring>
#include "Runtime/JSONSerialize/JSONDepthLimitedHandler.h"

namespace KorviEngine { namespace CloudWebService {

namespace
{
    // Accepts every value, refusing nesting deeper than kJSONMaxNestingDepth
    // (the parse recurses once per level).
    struct DepthLimitedChecker : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimitedChecker>
    {
        int depth = 0;
        bool Default() { return true; }
        bool StartObject() { return ++depth <= kJSONMaxNestingDepth; }
        bool EndObject(rapidjson::SizeType) { --depth; return true; }
        bool StartArray() { return ++depth <= kJSONMaxNestingDepth; }
        bool EndArray(rapidjson::SizeType) { --depth; return true; }
    };

    // The reader's whitespace.
    inline void SkipSpace(const char*& p, const char* end)
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            p++;
    }

    // Bytes a string holds as they are: not a quote, a backslash or a
    // control character.
    struct PlainStringBytes
    {
        bool plain[256] = {};
        constexpr PlainStringBytes()
        {
            for (int c = 0; c < 256; c++)
                plain[c] = c >= 0x20 && c != '"' && c != '\\';
        }
    };
    constexpr PlainStringBytes s_PlainStringBytes;

    // From the opening quote past the closing one.
    inline bool ScanString(const char*& p, const char* end)
    {
        const bool* plain = s_PlainStringBytes.plain;
        for (p++;;)
        {
            while (p < end && plain[static_cast<unsigned char>(*p)])
                p++;
            if (p == end)
                return false;
            if (*p == '"')
            {
                p++;
                return true;
            }
            if (*p != '\\' || ++p == end)
                return false;
            const char e = *p;
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return false;
            p++;
        }
    }

    // A key, its colon and the whitespace up to the value.
    inline bool ScanKey(const char*& p, const char* end)
    {
        if (p == end || *p != '"' || !ScanString(p, end))
            return false;
        SkipSpace(p, end);
        if (p == end || *p != ':')
            return false;
        p++;
        SkipSpace(p, end);
        return true;
    }

    // An integer that fits 64 bits whatever its digits; a fraction or an
    // exponent is left to the reader.
    inline bool ScanInteger(const char*& p, const char* end)
    {
        if (*p == '-')
            p++;
        if (p == end || *p < '0' || *p > '9')
            return false;
        if (*p == '0')
            p++;
        else
        {
            const char* first = p;
            while (p < end && *p >= '0' && *p <= '9')
                p++;
            if (p - first > 18)
                return false;
        }
        return p == end || (*p != '.' && *p != 'e' && *p != 'E');
    }

    inline bool ScanLiteral(const char*& p, const char* end, const char* word, size_t length)
    {
        if (static_cast<size_t>(end - p) < length || memcmp(p, word, length) != 0)
            return false;
        p += length;
        return true;
    }
}

bool IsPlainJsonValue(const char* text, size_t size)
{
    const char* p = text;
    const char* end = text + size;
    // What each open level is: '{' or '['.
    char open[kJSONMaxNestingDepth];
    int depth = 0;
    SkipSpace(p, end);
    for (;;)
    {
        // A value is due.
        if (p == end)
            return false;
        const char c = *p;
        bool closedAtOnce = false;
        if (c == '{' || c == '[')
        {
            if (depth == kJSONMaxNestingDepth)
                return false;
            open[depth++] = c;
            p++;
            SkipSpace(p, end);
            if (p < end && *p == (c == '{' ? '}' : ']'))
            {
                p++;
                depth--;
                closedAtOnce = true;
            }
            else
            {
                if (c == '{' && !ScanKey(p, end))
                    return false;
                continue;
            }
        }
        if (closedAtOnce)
            ;
        else if (c == '"')
        {
            if (!ScanString(p, end))
                return false;
        }
        else if (c == '-' || (c >= '0' && c <= '9'))
        {
            if (!ScanInteger(p, end))
                return false;
        }
        else if (!(ScanLiteral(p, end, "true", 4) || ScanLiteral(p, end, "false", 5) || ScanLiteral(p, end, "null", 4)))
            return false;
        // After a value: the end of the text, a comma or closing brackets.
        for (;;)
        {
            SkipSpace(p, end);
            if (depth == 0)
                return p == end;
            if (p == end)
                return false;
            const char kind = open[depth - 1];
            if (*p == ',')
            {
                p++;
                SkipSpace(p, end);
                if (kind == '{' && !ScanKey(p, end))
                    return false;
                break;
            }
            if (*p != (kind == '{' ? '}' : ']'))
                return false;
            p++;
            depth--;
        }
    }
}

bool JsonTextChecker::IsOneValueByReader(const char* text, size_t size)
{
    // An embedded NUL would end the parse early and hide the rest.
    if (strlen(text) != size)
        return false;
    DepthLimitedChecker handler;
    rapidjson::StringStream stream(text);
    return !m_Reader.Parse(stream, handler).IsError();
}

bool JsonTextChecker::IsOneValue(const char* text, size_t size)
{
    return IsPlainJsonValue(text, size) || IsOneValueByReader(text, size);
}

}} // namespace KorviEngine::CloudWebService
