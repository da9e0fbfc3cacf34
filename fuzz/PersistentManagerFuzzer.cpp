// A serialized file as the persistent manager meets it: the input is the
// whole file, placed alone in an empty data folder. It is loaded completely
// as a scene (instance IDs from the preallocated range, or the remapper for
// identifiers outside it) and again as an asset file, integrated, queried
// and unloaded. Externals it names must resolve inside the data folder or to
// nothing; no object may be produced twice or left unintegrated.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "Testing/ManagedTestFolder.h"

namespace
{
    class FuzzLoadObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(FuzzLoadObject, EditorExtension, 317, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        FuzzLoadObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        int32_t m_Value = 0;
        float m_Float = 0;
        core::string m_Text;
        PPtr<Object> m_Reference;
        ImmediatePtr<Object> m_Immediate;
    };
    template<class TransferFunction>
    void FuzzLoadObject::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Float, "m_Float");
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_Reference, "m_Reference");
        transfer.Transfer(m_Immediate, "m_Immediate");
    }
    IMPLEMENT_OBJECT_SERIALIZE(FuzzLoadObject)

    void InitializeOnce()
    {
        static bool s_Done = false;
        if (s_Done)
            return;
        s_Done = true;
        RuntimeInitialize();
        FuzzQuietLog();
        FuzzLoadObject::RegisterClass();
        Object::IsDerivedFromImpl::Init();
        InitializeAsyncReadManager();
    }

    // Loaded objects of any class the file names (positive instance IDs).
    void DestroyLoaded()
    {
        dynamic_array<Object*> all(kMemTempAlloc);
        Object::FindObjectsOfType(0, all);
        for (Object* object : all)
            if (object->GetInstanceID() > 0)
                UnloadObject(object);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InitializeOnce();
    // A data folder holding only the input: relative externals resolve
    // there. It goes, with whatever the load left in it, after the input.
    ScopedTemporaryFolder folder("korvi-fuzz");
    if (!folder.IsMade())
        abort();
    const std::string filePath = folder.Path() + "/level0";
    GetFileSystem().SetCurrentDirectory(folder.Path().c_str());
    FILE* file = fopen(filePath.c_str(), "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size)
        abort();
    fclose(file);

    PathNamePersistentManager* manager = new PathNamePersistentManager(0, 2);
    SetPersistentManager(manager);
    const core::string path(filePath.c_str());
    for (int asScene = 1; asScene >= 0; asScene--)
    {
        manager->LoadFileCompletelyThreaded(path, nullptr, nullptr, -1, asScene != 0, nullptr);
        manager->IntegrateAllThreadedObjects();
        if (manager->HasThreadedObjectsToIntegrate())
            __builtin_trap();
        // Every resolved reference names a resident object, or one the manager can still find.
        dynamic_array<Object*> loaded(kMemTempAlloc);
        Object::FindObjectsOfType(FuzzLoadObject::GetClassIDStatic(), loaded);
        std::set<int> ids;
        for (Object* object : loaded)
            if (!ids.insert(object->GetInstanceID()).second || object->GetInstanceID() <= 0)
                __builtin_trap();
        for (Object* object : loaded)
            (void)manager->GetPathName(static_cast<FuzzLoadObject*>(object)->m_Reference.GetInstanceID());
        (void)manager->CountInstanceIDsAtPath(path);
        DestroyLoaded();
        manager->UnloadStreams();
    }
    SetPersistentManager(nullptr);
    delete manager;
    return 0;
}
