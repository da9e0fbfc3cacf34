// The safe read of a script object's fields against a stored tree, on the
// real managed runtime (started once per process). The first byte picks the
// class read (bits 0-1: every field type, collections, nested objects, the
// newer schema), whether the stored tree is that class's own or the older
// schema's (bit 3), the byte order (bit 2) and whether the streamed reader
// reads the same bytes as well (bit 4). The rest is the object's bytes.
// Nothing may read or write outside them, counts are refused, and the
// managed object stays usable (it is written afterwards).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Testing/NativeValueScriptClasses.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const char* const kClasses[] = {"AllKinds", "Collections", "Nested", "SchemaV2"};

    struct ManagedRuntime
    {
        MonoManager* manager = nullptr;
        MonoClass* classes[4] = {};
        MonoClass* older = nullptr;
        TypeTree* trees[4] = {};
        TypeTree* olderTree = nullptr;

        ManagedRuntime()
        {
            manager = &FuzzStartManagedRuntimeOnce("korvi-fuzz-fields");
            NativeValueScriptClasses::Register();
            for (int i = 0; i < 4; i++)
            {
                classes[i] = manager->GetMonoClass(kClasses[i], "Korvi.Tests.Fields");
                if (classes[i] == nullptr)
                    abort();
                trees[i] = Describe(classes[i]);
            }
            older = manager->GetMonoClass("SchemaV1", "Korvi.Tests.Fields");
            olderTree = Describe(older);
        }

        static MonoObject* New(MonoClass* klass)
        {
            MonoObject* object = mono_object_new(mono_domain_get(), klass);
            mono_runtime_object_init(object);
            return object;
        }

        static TypeTree* Describe(MonoClass* klass)
        {
            TypeTree* tree = new TypeTree(kMemDefault);
            MonoObject* object = New(klass);
            ProxyTransfer proxy(*tree, 0, nullptr, 0);
            proxy.BeginTransfer("Base", "Generic Mono", nullptr, 0);
            TransferScriptingObject(proxy, object, klass, nullptr);
            proxy.EndTransfer();
            return tree;
        }
    };

    ManagedRuntime& GetManagedRuntime()
    {
        static ManagedRuntime* s_Runtime = new ManagedRuntime();
        return *s_Runtime;
    }
}

// The runtime starts before the first input. libFuzzer's leak check re-runs
// inputs with its allocation hooks, which the runtime's thread states do not
// survive (and the runtime's own allocations are not leaks of the reader):
// it is turned off for this target.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzTurnOffLeakCheck(argc, argv);
    FuzzQuietLog();
    GetManagedRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    ManagedRuntime& runtime = GetManagedRuntime();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    MonoClass* klass = runtime.classes[mode & 3];
    const TypeTree& tree = (mode & 8) != 0 ? *runtime.olderTree : *runtime.trees[mode & 3];
    const bool swap = (mode & 4) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);

    MonoObject* object = ManagedRuntime::New(klass);
    uint32_t handle = mono_gchandle_new(object, true);
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& in = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        in.InitRead(cacher, 0, bytes.size());
        ConversionFunction* converter = nullptr;
        reader.BeginTransfer("Base", "Generic Mono", &converter, true);
        TransferScriptingObject(reader, object, klass, nullptr);
        reader.EndTransfer();
        in.End();
    }
    if ((mode & 16) != 0)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& in = reader.Init(0);
        in.InitRead(cacher, 0, bytes.size());
        TransferScriptingObject(reader, object, klass, nullptr);
        in.End();
    }
    // Whatever was read must still be writable.
    dynamic_array<uint8_t> written(kMemTempAlloc);
    MemoryCacheWriter out(written);
    StreamedBinaryWrite<false> writer;
    writer.Init(0, BuildTargetSelection::RunningPlayer()).InitWrite(out);
    TransferScriptingObject(writer, object, klass, nullptr);
    writer.GetCachedWriter().CompleteWriting();
    mono_gchandle_free(handle);
    return 0;
}
