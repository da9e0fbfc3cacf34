/*
 * Splits GLSL text by named #ifdef blocks and recognises array uniform names. The block extraction
 * walks the source once, sending text between matching blocks to the remainder and block bodies to
 * the result.
 */
#include "Runtime/GfxDevice/GlslUtilities.h"
#include <cstring>

namespace
{
    bool GlslIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The position of "#ifdef <name>" as a whole word at or after from, else npos.
    size_t FindIfdef(const std::string& source, const std::string& name, size_t from)
    {
        const std::string directive = "#ifdef " + name;
        for (size_t at = source.find(directive, from); at != std::string::npos; at = source.find(directive, at + 1))
        {
            const size_t end = at + directive.size();
            // Without this check, looking for "FOO" would also match "#ifdef FOO_BAR".
            if (end == source.size() || GlslIsSpace(source[end]))
                return at;
        }
        return std::string::npos;
    }

    bool GlslStartsWith(const std::string& s, size_t at, const char* word)
    {
        return s.compare(at, strlen(word), word) == 0;
    }
}

std::string glsl::ExtractDefineBlock(const std::string& name, const std::string& source, std::string& remainder)
{
    std::string result;
    std::string rest;
    size_t copied = 0;
    size_t at = FindIfdef(source, name, 0);
    while (at != std::string::npos)
    {
        rest.append(source, copied, at - copied);
        // 7 is the length of "#ifdef " with its space, so the body starts right after the name.
        const size_t bodyStart = at + 7 + name.size();
        int depth = 1;
        size_t scan = bodyStart;
        size_t bodyEnd = source.size();
        size_t blockEnd = source.size();
        while ((scan = source.find('#', scan)) != std::string::npos)
        {
            // "#endif" closes a level, while the "#if" prefix also covers #ifdef and #ifndef. An
            // #else is not treated specially and stays in the body.
            if (GlslStartsWith(source, scan, "#endif"))
            {
                if (--depth == 0)
                {
                    bodyEnd = scan;
                    blockEnd = scan + 6;
                    break;
                }
            }
            else if (GlslStartsWith(source, scan, "#if"))
                depth++;
            // Steps past this '#', or the next find would return it again.
            scan++;
        }
        result.append(source, bodyStart, bodyEnd - bodyStart);
        copied = blockEnd;
        at = FindIfdef(source, name, copied);
    }
    rest.append(source, copied, std::string::npos);
    // Written only after the last read of source, so both may be the same string.
    remainder.swap(rest);
    return result;
}

bool glsl::IsShaderParameterArray(const char* name, size_t length, int size, bool& endsWithZeroIndex)
{
    // "a[0]" qualifies, a bare "[0]" does not.
    endsWithZeroIndex = length >= 4 && std::memcmp(name + length - 3, "[0]", 3) == 0;
    return endsWithZeroIndex || size > 1;
}
