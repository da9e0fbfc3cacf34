/*
 * Keeps messages in the order given by ShaderError's comparison, tells whether a real error is
 * among them, and writes them to the log in that order. Details and the program flag are not
 * compared, so a message that differs only in these is dropped and the first one stays. For the
 * log, each part is formatted on its own and then joined.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include <cstdio>
#include "Runtime/Utilities/LogAssert.h"

bool ShaderErrors::ShaderError::operator<(const ShaderError& o) const
{
    // The two flags differ here, so this puts the error before the warning.
    if (warning != o.warning)
        return !warning;
    if (int c = file.compare(o.file))
        return c < 0;
    if (line != o.line)
        return line < o.line;
    if (compilerPlatform != o.compilerPlatform)
        return compilerPlatform < o.compilerPlatform;
    return message < o.message;
}

void ShaderErrors::AddShaderError(const std::string& message, int line, bool warning, bool programError)
{
    AddShaderError(message, std::string(), std::string(), line, warning, programError);
}

void ShaderErrors::AddShaderError(const std::string& message, const std::string& details, const std::string& file, int line,
    bool warning, bool programError)
{
    ShaderError e;
    e.message = message;
    e.messageDetails = details;
    e.file = file;
    e.line = line;
    e.warning = warning;
    e.programError = programError;
    m_Errors.insert(e);
}

bool ShaderErrors::HasErrors() const
{
    // Errors sort before warnings, so the first element already decides the answer.
    for (const ShaderError& e : m_Errors)
        if (!e.warning)
            return true;
    return false;
}

// Warnings go too, unless they are marked as program errors.
void ShaderErrors::ClearNonProgramErrors()
{
    for (ErrorContainer::iterator it = m_Errors.begin(); it != m_Errors.end();)
    {
        if (!it->programError)
            it = m_Errors.erase(it);
        else
            ++it;
    }
}

namespace
{
    // Each part of the text is formatted into a bounded buffer; longer results are cut.
    enum { kFormatBufferSize = 10240 };
    std::string FormatBounded(const char* format, ...) __attribute__((format(printf, 1, 2)));
    std::string FormatBounded(const char* format, ...)
    {
        // At most 10239 characters survive, as vsnprintf keeps room for the terminator.
        char buffer[kFormatBufferSize];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        return buffer;
    }
}

void ShaderErrors::LogErrors(const char* shaderName, const char* file, const void*, int instanceID) const
{
    for (const ShaderError& e : m_Errors)
    {
        std::string text = FormatBounded("Shader %s in '%s': %s", e.warning ? "warning" : "error", shaderName, e.message.c_str());
        const char* logFile = file;
        // An entry's own file is used only together with a line above 0; otherwise the caller's
        // file stands.
        if (e.line > 0)
        {
            if (!e.file.empty())
            {
                text += FormatBounded(" at %s(%i)", e.file.c_str(), e.line);
                logFile = e.file.c_str();
            }
            else
                text += FormatBounded(" at line %i", e.line);
        }
        if (!e.messageDetails.empty())
            text += FormatBounded("\n\n%s", e.messageDetails.c_str());
        DebugStringToFile(text.c_str(), 0, logFile, e.line, e.warning ? kWarningLogMode : kErrorLogMode, instanceID);
    }
}
