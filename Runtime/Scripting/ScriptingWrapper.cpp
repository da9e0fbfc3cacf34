#include "Runtime/Scripting/ScriptingWrapper.h"

namespace Scripting
{
    void SetCachedPtrOnScriptingWrapper(ScriptingObjectPtr wrapper, void* native)
    {
        if (wrapper != nullptr)
            reinterpret_cast<ScriptingWrapperLayout*>(wrapper)->cachedPtr = native;
    }

    void* GetCachedPtrFromScriptingWrapper(ScriptingObjectPtr wrapper)
    {
        return wrapper != nullptr ? reinterpret_cast<ScriptingWrapperLayout*>(wrapper)->cachedPtr : nullptr;
    }
}
