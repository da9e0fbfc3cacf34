#pragma once
// The errors and warnings of one shader's parse and build: an ordered set
// without duplicates (errors first, then by file, line, extra key and
// message), written to the log by LogErrors. Not shared between threads.
#include <set>
#include <string>

class ShaderErrors
{
public:
    struct ShaderError
    {
        std::string message;
        std::string messageDetails;
        std::string file;
        int compilerPlatform = -1;   // the extra key; -1 for errors added here
        int line = 0;                // 0 or less: no position
        bool warning = false;
        bool programError = false;

        bool operator<(const ShaderError& o) const;
    };
    typedef std::set<ShaderError> ErrorContainer;

    void AddShaderError(const std::string& message, int line, bool warning, bool programError = false);
    void AddShaderError(const std::string& message, const std::string& details, const std::string& file, int line, bool warning,
        bool programError);
    bool HasErrors() const;
    void ClearNonProgramErrors();
    void Clear() { m_Errors.clear(); }
    // Log mode 0x40044 for errors, 0x40084 for warnings.
    void LogErrors(const char* shaderName, const char* file, const void* object, int instanceID) const;

    const ErrorContainer& GetErrors() const { return m_Errors; }
    bool IsEmpty() const { return m_Errors.empty(); }

    enum { kErrorLogMode = 0x40044, kWarningLogMode = 0x40084 };

private:
    ErrorContainer m_Errors;
};
