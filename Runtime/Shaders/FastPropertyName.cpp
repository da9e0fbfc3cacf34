#include "Runtime/Shaders/FastPropertyName.h"
#include <map>
#include <mutex>
#include <string>
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

namespace Prismel
{
void FastPropertyName::Init(const char* name)
{
    int number = -1;
    if (IsVectorBuiltinParam(name, &number))
        index = kBuiltinVector | static_cast<uint32_t>(number);
    else if (IsMatrixBuiltinParam(name, &number))
        index = kBuiltinMatrix | static_cast<uint32_t>(number);
    else if (IsTexEnvBuiltinParam(name, &number))
        index = kBuiltinTexEnv | static_cast<uint32_t>(number);
    else
    {
        static std::mutex s_Lock;
        static std::map<std::string, uint32_t> s_Names;
        std::lock_guard<std::mutex> lock(s_Lock);
        std::map<std::string, uint32_t>::iterator it = s_Names.find(name);
        if (it == s_Names.end())
            it = s_Names.insert(std::make_pair(std::string(name), static_cast<uint32_t>(s_Names.size()))).first;
        index = it->second;
    }
}
}
