/*
 * Answers the script calls that find, load and unload resources and that read text assets. The
 * path lookups clean the path through NormalizedResourcePath; Load then walks the entries stored
 * under one path, while LoadAll walks the whole container and keeps what lies in a folder. Both
 * pass their entries to MatchOfClass, which decides whether the object or one of its components
 * fits the requested class. A refused argument is written to the exception record and null is
 * returned, so a null result alone does not tell a refusal from a miss.
 */
#include "Runtime/Export/ResourcesBindings.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingComponentQueries.h"
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Export/ScriptingAsyncOperation.h"

namespace
{

    // Folds only the ASCII capitals, so the bytes of a multi-byte UTF-8 character pass unchanged
    // and the result does not depend on the locale.
    char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    // The script object of the entry's object when it is of the requested
    // class, else the first component of that class on a game object, else
    // null; the asset's dependencies are loaded first.
    Object* MatchOfClass(Object* object, ScriptingClassPtr requested, ScriptingObjectPtr type)
    {
        if (object == nullptr)
            return nullptr;
        // Runs before the class is checked, so an entry that turns out not to match has had its
        // dependencies requested as well.
        if (ResourceManager* resources = GetResourceManagerPtr())
            resources->PreloadDependencies(object->GetInstanceID());
        ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(object);
        // The managed class decides: a request for Object accepts a text asset, and a game object
        // requested as GameObject is returned here without a component search.
        if (wrapper != nullptr && scripting_class_is_subclass_of(mono_object_get_class(wrapper), requested))
            return object;
        if (GameObject* gameObject = dynamic_pptr_cast<GameObject*>(object))
        {
            // Reached by a game object stored as "hero" and requested as Transform. The component
            // found is turned back into its native object, so both callers treat it like a direct
            // match.
            ScriptingObjectPtr component = ScriptingGetComponentsOfTypeFromGameObjectFastPath(*gameObject, type);
            return component != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(component)) : nullptr;
        }
        return nullptr;
    }

    // Accepts a null class, so LoadAsync can look up three fields in a row and test only the
    // results.
    MonoClassField* FieldOf(ScriptingClassPtr klass, const char* name)
    {
        return klass != nullptr ? mono_class_get_field_from_name(klass, name) : nullptr;
    }
}

namespace ResourcesBindings
{
    // A null string gives the same empty path as "". Case is left alone; only separators change.
    std::string NormalizedResourcePath(ICallString path)
    {
        std::string text = path.IsNull() ? std::string() : path.AsUTF8().str();
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }

    bool ResourcePathMatchesFolder(const char* entry, size_t entryLength, const std::string& folder)
    {
        if (folder.empty())
            return true;
        // Keeps the loop below from reading past the end of a shorter entry.
        if (entryLength < folder.size())
            return false;
        for (size_t i = 0; i < folder.size(); i++)
            if (LowerASCII(entry[i]) != LowerASCII(folder[i]))
                return false;
        // The prefix must end at a path boundary. For folder "Tex", "texture/b" has 't' at index 3
        // and fails, while "tex/a" has '/' there and passes. A folder ending in '/' has already
        // matched its separator. The length is compared first, so index folder.size() is read only
        // when the entry is longer.
        return entryLength == folder.size() || entry[folder.size()] == '/' || folder.back() == '/';
    }

    ScriptingArrayPtr FindObjectsOfTypeAll(ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        if (type == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        return Scripting::FindObjectsOfType(type, Scripting::kFindAllIncludingHidden);
    }

    ScriptingObjectPtr Load(ICallString path, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr requested = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
        if (requested == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        // A game built without a resources container has nothing to load.
        const ResourceManager* resources = GetResourceManagerPtr();
        if (resources == nullptr)
            return nullptr;
        // Several objects may share a path; the first one that fits the class wins.
        const ResourceManager::Range range = resources->GetPathRange(NormalizedResourcePath(path).c_str());
        for (ResourceManager::Container::const_iterator i = range.first; i != range.second; ++i)
            if (Object* match = MatchOfClass(i->second, requested, type))
                return Scripting::ScriptingWrapperFor(match);
        return nullptr;
    }

    ScriptingObjectPtr LoadAsync(ICallString path, ScriptingObjectPtr type, ScriptingExceptionRecord&)
    {
        const std::string normalized = NormalizedResourcePath(path);
        // The load is requested before the request object exists, so the early return below has to
        // release the operation.
        LoadResourceOperation* operation = LoadResourceOperation::LoadResource(normalized.c_str());
        ScriptingClassPtr klass = GetCoreScriptingClasses().resourceRequest;
        MonoClassField* pointerField = FieldOf(klass, "m_Ptr");
        MonoClassField* pathField = FieldOf(klass, "m_Path");
        MonoClassField* typeField = FieldOf(klass, "m_Type");
        // All three fields must be found before the object is created, so no half-filled request
        // reaches the script.
        ScriptingObjectPtr request = pointerField != nullptr && pathField != nullptr && typeField != nullptr ? scripting_object_new(klass) : nullptr;
        if (request == nullptr)
        {
            if (operation != nullptr)
                operation->Release();
            return nullptr;
        }
        // The request owns the operation's reference; its fields hold
        // references, stored through the runtime's barriers.
        void* pointer = operation;
        // Mono takes a value field by the address of its value but a reference field as the
        // reference itself, hence the extra '&' here only.
        mono_field_set_value(request, pointerField, &pointer);
        mono_field_set_value(request, pathField, scripting_string_new(normalized.c_str()));
        mono_field_set_value(request, typeField, type);
        return request;
    }

    ScriptingArrayPtr LoadAll(ICallString path, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        // Tested before the type, so a call with both null reports the path.
        if (path.IsNull())
        {
            exception.Argument("Input path is null.");
            return nullptr;
        }
        ScriptingClassPtr requested = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
        if (requested == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        const std::string folder = NormalizedResourcePath(path);
        std::vector<Object*> found;
        // Without a container the loop is skipped and the script gets an empty array, not null.
        if (const ResourceManager* resources = GetResourceManagerPtr())
        {
            const ResourceManager::Range all = resources->GetAll();
            for (ResourceManager::Container::const_iterator i = all.first; i != all.second; ++i)
                if (ResourcePathMatchesFolder(i->first.c_str(), i->first.size(), folder))
                    if (Object* match = MatchOfClass(i->second, requested, type))
                        found.push_back(match);
        }
        return CreateScriptingArrayFromKorviObjects(found, kObjectClassID);
    }

    ScriptingObjectPtr GetBuiltinResource(ScriptingObjectPtr type, ICallString path, ScriptingExceptionRecord& exception)
    {
        if (type == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        // The name is passed on as written; backslashes are not replaced here.
        const std::string name = path.IsNull() ? std::string() : path.AsUTF8().str();
        return GetScriptingBuiltinResource(type, name.c_str());
    }

    void UnloadAsset(ScriptingObjectOfType<Object> asset, ScriptingExceptionRecord&)
    {
        // A null or already destroyed asset is ignored without recording an exception.
        if (Object* object = asset.GetPtr())
            Scripting::UnloadAssetFromScripting(object);
    }

    ScriptingObjectPtr UnloadUnusedAssets(ScriptingExceptionRecord&)
    {
        return CreateScriptingAsyncOperation(CreateUnloadUnusedAssetsOperation(true));
    }

    ScriptingStringPtr GetText(const TextAsset& self, ScriptingExceptionRecord&)
    {
        // Read as a zero-terminated text: a zero byte ends it.
        return scripting_string_new(self.GetScript().c_str());
    }

    ScriptingArrayPtr GetBytes(const TextAsset& self, ScriptingExceptionRecord&)
    {
        const core::string& text = self.GetScript();
        // Sized by the stored length, so zero bytes inside the text are counted.
        ScriptingArrayPtr bytes = scripting_array_new(mono_get_byte_class(), 1, text.size());
        // An empty text has no element 0 to point at; the result is then an array of length zero.
        if (!text.empty())
            memcpy(scripting_array_element_ptr(bytes, 0, 1), text.data(), text.size());
        return bytes;
    }
}
