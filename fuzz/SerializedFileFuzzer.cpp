// Serialized files as a player finds them: the input is the whole file.
// Header and metadata must be refused or parsed without reading outside the
// input, and every object of a parsed file is read into an object of a test
// class with every container kind, through the streamed or the safe reader
// as the file's types decide.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Parses the input as one serialized file held in memory and reads its objects one at a time
    // into a fresh FuzzFileObject, whatever class the file gives them. LLVMFuzzerTestOneInput
    // first runs InitializeOnce, since producing the object needs its class registered, then opens
    // the file and walks its IDs. FuzzFileObject::Transfer sets the field order and hands the
    // entries of m_Elements to FuzzFileElement::Transfer.
    struct FuzzFileElement
    {
        DECLARE_SERIALIZE(FuzzFileElement)
        FuzzFileElement() {}
        int16_t a = 0;
        core::string name;
    };
    template<class TransferFunction>
    void FuzzFileElement::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        // The two-byte a can leave the stream off its alignment, so it is aligned again before
        // name; the order of these calls is the layout that is read.
        transfer.Align();
        transfer.Transfer(name, "name");
    }

    class FuzzFileObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(FuzzFileObject, EditorExtension, 317, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        FuzzFileObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        int32_t m_Value = 0;
        float m_Float = 0;
        core::string m_Text;
        std::vector<int32_t> m_Numbers;
        std::vector<FuzzFileElement> m_Elements;
        std::map<core::string, int32_t> m_Map;
        StreamingInfo m_Resource;
    };
    template<class TransferFunction>
    void FuzzFileObject::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Float, "m_Float");
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_Numbers, "m_Numbers");
        transfer.Transfer(m_Elements, "m_Elements");
        transfer.Transfer(m_Map, "m_Map");
        transfer.TransferResourceImage(kStreamingResourceImage, "m_Resource", m_Resource, nullptr, 0);
    }
    IMPLEMENT_OBJECT_SERIALIZE(FuzzFileObject)

    void InitializeOnce()
    {
        // Static, so the setup runs for the first input of the process and later inputs return at
        // once.
        static bool s_Done = false;
        if (s_Done)
            return;
        s_Done = true;
        RuntimeInitialize();
        FuzzQuietLog();
        FuzzFileObject::RegisterClass();
        Object::IsDerivedFromImpl::Init();
        InitializeStdConverters();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InitializeOnce();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data, data + size);
    SerializedFile* file = SerializedFile::Create();
    ResourceImageGroup group;
    CacheReaderBase* reader = KORVI_NEW(MemoryCacheReader, kMemFile)(bytes);
    if (file->InitializeRead(reader, group, 0) == SerializedFile::kReadOK)
    {
        dynamic_array<int64_t> ids(kMemTempAlloc);
        file->GetAllFileIDsUnchecked(ids);
        (void)file->GetAllClassIDs();
        // A file that lists 1000 objects has its first 64 read, which bounds the work one input
        // can cause.
        for (size_t i = 0; i < ids.size() && i < 64; i++)
        {
            ClassIDType classID;
            LocalSerializedObjectIdentifier script;
            int label;
            // The ID came from the file's own list, so a failed lookup means an accepted file
            // contradicts itself, and that traps.
            if (!file->GetProduceData(ids[i], classID, script, label))
                __builtin_trap();
            (void)file->GetTypeTree(ids[i]);
            Object* object = Object::Produce(FuzzFileObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
            // No outcome is tested here: a damaged object is no error, and it is destroyed either
            // way.
            file->ReadObject(ids[i], kCreateObjectDefault, true, nullptr, nullptr, *object);
            DestroySingleObject(object);
        }
    }
    // Reached for refused files too, and before bytes, which the reader was built on, is destroyed
    // at return.
    file->Release();
    return 0;
}
