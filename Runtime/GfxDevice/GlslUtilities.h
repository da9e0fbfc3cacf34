#pragma once
// Text helpers for GLSL program code shared by the GL-family devices.
#include <cstddef>
#include <string>

namespace glsl
{
    // The bodies of every "#ifdef <name>" ... "#endif" block of source (nested
    // #if/#ifdef/#ifndef counted), concatenated; remainder receives source
    // without those blocks. A name that does not occur gives an empty result
    // and the whole source as remainder. An unterminated block runs to the end.
    std::string ExtractDefineBlock(const std::string& name, const std::string& source, std::string& remainder);

    // True when the uniform name (length characters) ends in "[0]" (at least 4
    // characters long) or the size is above 1; endsWithZeroIndex tells the suffix.
    bool IsShaderParameterArray(const char* name, size_t length, int size, bool& endsWithZeroIndex);
}
