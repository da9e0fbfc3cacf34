#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ManagedLayout.h"

// The native pointer is a plain pointer-sized field (no write barrier: it is
// not a managed reference), at the offset the runtime gave at reload.
namespace Scripting
{
    void SetCachedPtrOnScriptingWrapper(ScriptingObjectPtr wrapper, void* native)
    {
        if (wrapper != nullptr)
            *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + GetManagedLayout().cachedPtrOffset) = native;
    }
}

void SetReferenceDataOnScriptingWrapper(ScriptingObjectPtr wrapper, const KorviEngineObjectMemoryLayout& layout)
{
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, layout.cachedPtr);
}
