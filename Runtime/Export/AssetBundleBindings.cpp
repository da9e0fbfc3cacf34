/*
 * Turns script calls on asset bundles, load requests and manifests into engine operations, and
 * hands results back as managed objects, arrays or null. A bundle load creates a reference-counted
 * operation and gives it the expected CRC, then either runs it to the end and releases it, or
 * starts it and passes it to a request object. Reading the bundle of an unfinished request pumps
 * the preload manager on the calling thread, guarded by one flag shared by the whole process.
 * Asset loads by name first pass a common check that turns away scene bundles and null types.
 */
#include "Runtime/Export/AssetBundleBindings.h"
#include <vector>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoadAssetOperation.h"
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/Export/ScriptingAsyncOperation.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/Hash128.h"

namespace
{
    // The binding tests compare this text in full, so a change here has to be made there too.
    const char kStreamedSceneBundleRefusal[] = "This method cannot be used on a streamed scene AssetBundle.";

    // Set while get_assetBundle pumps the loads: a callback of the pumping
    // that waits again would pump inside the pump.
    bool s_WaitingForBundle = false;

    // A null managed string becomes an empty one. The result owns its characters, which matters
    // for operations that outlive the call: the converted text is a temporary that is gone when
    // the statement ends.
    core::string Text(ICallString text)
    {
        return text.IsNull() ? core::string() : core::string(text.AsUTF8().c_str());
    }

    // A name for a synchronous lookup: the engine string refers to the
    // converted text instead of copying it, so a load by a short name
    // allocates nothing for it. Lives as long as the call.
    class LookupName
    {
    public:
        // The string is pointed at the buffer of m_UTF8, so nothing may change or free that buffer
        // while the object lives.
        explicit LookupName(ICallString text) : m_UTF8(text.AsUTF8()) { m_Text.assign_external(m_UTF8.c_str(), m_UTF8.size()); }
        // A copy could end up with a string that points into the buffer of another object, so
        // copying is ruled out.
        LookupName(const LookupName&) = delete;
        LookupName& operator=(const LookupName&) = delete;
        const core::string& Get() const { return m_Text; }

    private:
        // Declared before m_Text on purpose: members are built in this order and destroyed in
        // reverse, so the buffer exists before the string refers to it and outlasts it.
        ScriptingUTF8Text m_UTF8;
        core::string m_Text;
    };

    ScriptingObjectPtr WrapperOfInstanceID(int instanceID)
    {
        // ID 0 is how callers say that there is no bundle. An ID that no longer leads to an object
        // also ends in null.
        Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
        return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr;
    }

    ScriptingArrayPtr ObjectArray(const dynamic_array<Object*>& objects)
    {
        // The array builder is given a std::vector, so the pointers are copied into one. An empty
        // list goes through the same path and needs no special case.
        return CreateScriptingArrayFromKorviObjects(std::vector<Object*>(objects.begin(), objects.end()), 0);
    }

    // The managed class of a System.Type, or null with the null reference recorded.
    ScriptingClassPtr RequestedClass(ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        // A null type is caught before the class lookup. A type that yields no class ends in the
        // same recorded exception.
        ScriptingClassPtr klass = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
        if (klass == nullptr)
            exception.NullObject();
        return klass;
    }

    // The class an asset load asks for; null, with the exception recorded,
    // for a bundle of scenes (it holds no assets to load) or a null type.
    ScriptingClassPtr AssetLoadClass(const AssetBundle& bundle, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        // Tested before the type, so a scene bundle asked with a null type reports the invalid
        // operation and not the null reference. The comma expression records the exception and
        // then yields the null to return.
        if (bundle.m_IsStreamedSceneAssetBundle)
            return exception.InvalidOperation("%s", kStreamedSceneBundleRefusal), nullptr;
        return RequestedClass(type, exception);
    }

    // A new AssetBundleRequest owning the operation's reference, with the
    // name and type it loads (references, stored through the barriers).
    ScriptingObjectPtr CreateAssetRequest(AssetBundleLoadAssetOperation* operation, ICallString name, ScriptingObjectPtr type)
    {
        ScriptingClassPtr klass = GetCoreScriptingClasses().assetBundleRequest;
        ScriptingObjectPtr request = CreateScriptingAsyncOperation(operation, klass);
        if (request == nullptr)
            return nullptr;
        // The fields are found by name, so these literals must match the managed class. A field
        // that is not found is skipped without an error.
        if (MonoClassField* pathField = mono_class_get_field_from_name(klass, "m_Path"))
            mono_field_set_value(request, pathField, name.GetScriptingString());
        // For a field of reference type Mono takes the object itself as the value, not the address
        // of a variable holding it.
        if (MonoClassField* typeField = mono_class_get_field_from_name(klass, "m_Type"))
            mono_field_set_value(request, typeField, type);
        return request;
    }

    // Shared by the file and memory loads once they have run to the end. It gives up the caller's
    // reference, so the operation must not be touched afterwards.
    template<class Operation>
    ScriptingObjectPtr FinishSynchronousLoad(Operation* operation)
    {
        // The ID has to be read before the release, which may destroy the operation. A failed load
        // becomes ID 0 and so a null wrapper, without an exception.
        const int bundle = operation->DidSucceed() ? operation->GetAssetBundleInstanceID() : 0;
        operation->Release();
        return WrapperOfInstanceID(bundle);
    }
}

namespace
{
    // Returns the operation configured but not started, holding one reference. The caller picks
    // the asynchronous or the synchronous run and decides who gets that reference.
    AssetBundleLoadFromFileAsyncOperation* NewFileLoad(ICallString path, uint32_t crc, uint64_t offset)
    {
        AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(Text(path), offset);
        // Set before the operation is started, since an asynchronous load may already be under way
        // once Execute returns.
        operation->SetExpectedCRC(crc);
        return operation;
    }

    // A byte array's elements: the operations take them into their
    // converter before they return, so the array may move afterwards.
    struct ArrayBytes
    {
        // The array must not be null, because its length is read at once; both callers test for
        // that first.
        explicit ArrayBytes(ScriptingArrayPtr array) : size(static_cast<uint32_t>(scripting_array_length(array)))
        {
            // An empty array has no element 0 to point at, so it gives a null pointer with size 0.
            // The last argument is the element size, one byte.
            data = size > 0 ? scripting_array_element_ptr(array, 0, 1) : nullptr;
        }
        const void* data;
        uint32_t size;
    };

    // Takes no data, unlike the file variant: the bytes are handed over when the caller starts the
    // operation.
    AssetBundleLoadFromMemoryAsyncOperation* NewMemoryLoad(uint32_t crc)
    {
        AssetBundleLoadFromMemoryAsyncOperation* operation = new AssetBundleLoadFromMemoryAsyncOperation();
        operation->SetExpectedCRC(crc);
        return operation;
    }
}

namespace AssetBundleBindings
{
    ScriptingObjectPtr LoadFromFileAsync(ICallString path, uint32_t crc, uint64_t offset, ScriptingExceptionRecord&)
    {
        AssetBundleLoadFromFileAsyncOperation* operation = NewFileLoad(path, crc, offset);
        operation->Execute();
        // The request takes over the operation's reference, which is why there is no release here,
        // unlike in the synchronous path.
        return CreateScriptingAsyncOperation(operation, GetCoreScriptingClasses().assetBundleCreateRequest);
    }

    ScriptingObjectPtr LoadFromFile(ICallString path, uint32_t crc, uint64_t offset, ScriptingExceptionRecord&)
    {
        AssetBundleLoadFromFileAsyncOperation* operation = NewFileLoad(path, crc, offset);
        operation->ExecuteSynchronously();
        return FinishSynchronousLoad(operation);
    }

    ScriptingObjectPtr LoadFromMemoryAsync(ScriptingArrayPtr binary, uint32_t crc, ScriptingExceptionRecord&)
    {
        // Leaving before the operation is created means there is nothing to release. Script code
        // gets no request object at all in this case, not a request that fails.
        if (binary == nullptr)
            return nullptr;
        AssetBundleLoadFromMemoryAsyncOperation* operation = NewMemoryLoad(crc);
        // Fetched right before use, because the pointer leads into the managed array and holds
        // only as long as that array stays in place.
        const ArrayBytes bytes(binary);
        operation->Execute(bytes.data, bytes.size);
        return CreateScriptingAsyncOperation(operation, GetCoreScriptingClasses().assetBundleCreateRequest);
    }

    ScriptingObjectPtr LoadFromMemory(ScriptingArrayPtr binary, uint32_t crc, ScriptingExceptionRecord&)
    {
        // Gives the same null as a load that failed, so the script cannot tell the two apart by
        // the result.
        if (binary == nullptr)
            return nullptr;
        AssetBundleLoadFromMemoryAsyncOperation* operation = NewMemoryLoad(crc);
        const ArrayBytes bytes(binary);
        operation->ExecuteSynchronously(bytes.data, bytes.size);
        return FinishSynchronousLoad(operation);
    }

    ScriptingObjectPtr GetAssetBundle(AssetBundleLoadFromAsyncOperation& self, ScriptingExceptionRecord& exception)
    {
        // A finished load skips the wait, so its bundle can be read even from a callback that runs
        // inside another wait.
        if (!self.IsDone())
        {
            // One flag covers all requests: a nested wait is refused even when it is for a
            // different load than the outer one.
            if (s_WaitingForBundle)
                return exception.InvalidOperation("AssetBundleCreateRequest.assetBundle cannot wait for a load while another wait is in progress."),
                       nullptr;
            s_WaitingForBundle = true;
            // The load needs this thread to drive the preload manager, so the loop pumps it rather
            // than just blocking. It ends on failure as well, as a failed load also counts as
            // done.
            while (!self.IsDone())
                GetPreloadManager().UpdatePreloading();
            s_WaitingForBundle = false;
        }
        // A load that is done but failed gives null and records nothing.
        return WrapperOfInstanceID(self.DidSucceed() ? self.GetAssetBundleInstanceID() : 0);
    }

    // Takes no name or type, and does not go through the scene-bundle check of the named loads.
    ScriptingObjectPtr GetMainAsset(AssetBundle& self, ScriptingExceptionRecord&)
    {
        Object* asset = LoadMainObjectFromAssetBundle(self);
        return asset != nullptr ? Scripting::ScriptingWrapperFor(asset) : nullptr;
    }

    bool Contains(AssetBundle& self, ICallString name, ScriptingExceptionRecord&)
    {
        // Works on a private copy, folding only A to Z: "Assets/Greeting.TXT" becomes
        // "assets/greeting.txt". The bytes of non-ASCII UTF-8 characters lie outside that range
        // and stay as they are.
        core::string lowered = Text(name);
        for (size_t i = 0; i < lowered.size(); i++)
            if (lowered[i] >= 'A' && lowered[i] <= 'Z')
                lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
        // Equal ends mean an empty range, so no entry has this name. Nothing is loaded to find
        // out.
        const AssetBundle::range range = self.GetPathRange(lowered);
        return range.first != range.second;
    }

    ScriptingObjectPtr LoadAsset_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = AssetLoadClass(self, type, exception);
        if (klass == nullptr)
            return nullptr;
        // The temporary LookupName lives until the end of this full expression, so the borrowed
        // text stays valid for the whole lookup.
        Object* asset = LoadNamedObjectFromAssetBundle(self, LookupName(name).Get(), klass);
        return asset != nullptr ? Scripting::ScriptingWrapperFor(asset) : nullptr;
    }

    ScriptingObjectPtr LoadAssetAsync_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = AssetLoadClass(self, type, exception);
        if (klass == nullptr)
            return nullptr;
        // The name is copied with Text and not borrowed through LookupName, because the operation
        // goes on after this call returns. The last argument asks for the named asset without its
        // sub-assets.
        return CreateAssetRequest(AssetBundleLoadAssetOperation::LoadAsset(self, Text(name), klass, false), name, type);
    }

    ScriptingArrayPtr LoadAssetWithSubAssets_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type,
                                                      ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = AssetLoadClass(self, type, exception);
        if (klass == nullptr)
            return nullptr;
        dynamic_array<Object*> objects;
        // The lookup finishes within this statement, so a borrowed name is enough here too.
        LoadAssetWithSubAssetFromAssetBundle(self, LookupName(name).Get(), klass, objects);
        return ObjectArray(objects);
    }

    ScriptingObjectPtr LoadAssetWithSubAssetsAsync_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type,
                                                            ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = AssetLoadClass(self, type, exception);
        if (klass == nullptr)
            return nullptr;
        // Differs from LoadAssetAsync_Internal only in the last argument, which asks for the
        // sub-assets as well.
        return CreateAssetRequest(AssetBundleLoadAssetOperation::LoadAsset(self, Text(name), klass, true), name, type);
    }

    ScriptingArrayPtr GetAllAssetNames(AssetBundle& self, ScriptingExceptionRecord&)
    {
        std::vector<core::string> names;
        GetAllAssetNamesFromAssetBundle(self, names);
        return StringVectorToScripting(names);
    }

    // Has no scene-bundle check, since scene bundles are the ones whose paths are wanted.
    ScriptingArrayPtr GetAllScenePaths(AssetBundle& self, ScriptingExceptionRecord&)
    {
        std::vector<core::string> paths;
        GetAllScenePathsFromAssetBundle(self, paths);
        return StringVectorToScripting(paths);
    }

    void Unload(AssetBundle& self, bool unloadAllLoadedObjects, ScriptingExceptionRecord&)
    {
        UnloadAssetBundle(self, unloadAllLoadedObjects);
    }

    ScriptingObjectPtr GetAsset(AssetBundleLoadAssetOperation& self, ScriptingExceptionRecord&)
    {
        Object* asset = self.GetLoadedAsset();
        // With no asset to give, the result is null and no exception is recorded.
        return asset != nullptr ? Scripting::ScriptingWrapperFor(asset) : nullptr;
    }

    ScriptingArrayPtr GetAllAssets(AssetBundleLoadAssetOperation& self, ScriptingExceptionRecord&)
    {
        dynamic_array<Object*> objects;
        self.GetAllLoadedAssets(objects);
        return ObjectArray(objects);
    }
}

namespace AssetBundleManifestBindings
{
    ScriptingArrayPtr GetAllAssetBundles(AssetBundleManifest& self, ScriptingExceptionRecord&)
    {
        std::vector<core::string> names;
        self.GetAllAssetBundles(names);
        return StringVectorToScripting(names);
    }

    ScriptingArrayPtr GetAllAssetBundlesWithVariant(AssetBundleManifest& self, ScriptingExceptionRecord&)
    {
        std::vector<core::string> names;
        self.GetAllAssetBundlesWithVariant(names);
        return StringVectorToScripting(names);
    }

    // Direct dependencies stop after one step. If levels/one needs shared and shared needs base,
    // this gives only shared for levels/one, while GetAllDependencies gives base and shared.
    ScriptingArrayPtr GetDirectDependencies(AssetBundleManifest& self, ICallString name, ScriptingExceptionRecord&)
    {
        std::vector<core::string> names;
        self.CollectDirectDependencies(Text(name), names);
        return StringVectorToScripting(names);
    }

    ScriptingArrayPtr GetAllDependencies(AssetBundleManifest& self, ICallString name, ScriptingExceptionRecord&)
    {
        std::vector<core::string> names;
        self.CollectAllDependencies(Text(name), names);
        return StringVectorToScripting(names);
    }

    // The hash is a value type and goes back through the caller's reference instead of a managed
    // object.
    void GetAssetBundleHash(AssetBundleManifest& self, ICallString name, Hash128& hash, ScriptingExceptionRecord&)
    {
        hash = self.GetAssetBundleHash(Text(name));
    }
}
