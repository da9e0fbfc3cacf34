#pragma once
// References between engine objects by instance ID. A PPtr can be stored in
// a file, survives the unloading of its target and resolves lazily: through
// the ID table, or for objects of serialized files through the persistent
// manager, which loads them. An ImmediatePtr keeps the resolved pointer for
// links that are followed constantly.
//
// Dereferencing is a main-thread operation (it may load). Loading threads
// use InstanceIDToObjectPartiallyLoadedThreadSafe or
// ImmediatePtr::AssignObjectFromInstanceID(id, true), which never load.
#include <cstdint>
#include <string>
#include <type_traits>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SerializationTypes.h"

// The serialized form of a reference: "m_FileID" (int) and "m_PathID"
// (SInt64), both with meta flag 0x1. A transfer function used here provides
//   int GetFlags() const;           // TransferInstructionFlags
//   bool IsReading() const; bool IsWriting() const;
//   bool IsRemapPPtrTransfer() const;  // the reference-remapping visitor
//   void Transfer(int32_t& value, const char* name, int metaFlags);
//   void Transfer(int64_t& value, const char* name, int metaFlags);
//   // remapping only: the new ID for an old one, and whether to store it
//   int RemapInstanceID(int instanceID); bool IsWritingBack() const;
enum { kPPtrFieldMetaFlags = 0x1 };

// The instance ID a reference carries after being read, and what it writes.
template<class TransferFunction>
int TransferPPtrInstanceID(int instanceID, TransferFunction& transfer)
{
    if (transfer.IsRemapPPtrTransfer())
    {
        int remapped = transfer.RemapInstanceID(instanceID);
        return transfer.IsWritingBack() ? remapped : instanceID;
    }

    const bool fileReferences = (transfer.GetFlags() & kTransferFileReferences) != 0;
    int32_t fileID = 0;
    int64_t pathID = 0;
    if (transfer.IsWriting())
    {
        if (fileReferences)
        {
            LocalSerializedObjectIdentifier identifier;
            InstanceIDToLocalSerializedObjectIdentifier(instanceID, identifier);
            fileID = identifier.localSerializedFileIndex;
            pathID = identifier.localIdentifierInFile;
        }
        else
            fileID = instanceID;
    }
    transfer.Transfer(fileID, "m_FileID", kPPtrFieldMetaFlags);
    transfer.Transfer(pathID, "m_PathID", kPPtrFieldMetaFlags);
    if (!transfer.IsReading())
        return instanceID;
    if (!fileReferences)
        return fileID;  // the path ID of an in-memory copy is ignored
    LocalSerializedObjectIdentifier identifier;
    identifier.localSerializedFileIndex = fileID;
    identifier.localIdentifierInFile = pathID;
    return LocalSerializedObjectIdentifierToInstanceID(identifier);
}

// A stored reference that names an object of another class (damaged or
// hostile data) reads as missing, so that no caller follows it as the class
// it expects; the first such read of each object logs one error.
void ReportPPtrClassMismatch(const Object& object, ClassIDType expectedClassID);

// The object when its class derives from the expected one; otherwise null
// (reported). A loaded object's class comes from the ID table's entry, so
// the check reads no more memory than the look-up itself.
Object* CheckedObjectOfClass(Object* object, ClassIDType classID, ClassIDType expectedClassID);

template<class T>
inline T* InstanceIDToObjectOfClass(int instanceID)
{
    if constexpr (std::is_same<typename std::remove_cv<T>::type, Object>::value)
        return InstanceIDToObject(instanceID);
    else
    {
        if (instanceID == 0)
            return nullptr;
        const InstanceIDTableEntry entry = Object::IDToEntry(instanceID);
        // The exact class first: most references name an object of their own
        // class, and that test needs no look-up in the class table.
        if (entry.object != nullptr && entry.classID == T::GetClassIDStatic())
            return static_cast<T*>(entry.object);
        if (entry.object != nullptr)
            return static_cast<T*>(CheckedObjectOfClass(entry.object, entry.classID, T::GetClassIDStatic()));
        Object* loaded = ReadObjectFromPersistentManager(instanceID);
        return loaded != nullptr ? static_cast<T*>(CheckedObjectOfClass(loaded, loaded->GetClassID(), T::GetClassIDStatic())) : nullptr;
    }
}

template<class T>
class PPtr
{
public:
    PPtr() : m_InstanceID(0) {}
    explicit PPtr(int instanceID) : m_InstanceID(instanceID) {}
    PPtr(const T* object) : m_InstanceID(object != nullptr ? object->GetInstanceID() : 0) {}

    void AssignObject(const Object* object) { m_InstanceID = object != nullptr ? object->GetInstanceID() : 0; }
    PPtr& operator=(const T* object) { AssignObject(object); return *this; }
    void SetInstanceID(int instanceID) { m_InstanceID = instanceID; }
    int GetInstanceID() const { return m_InstanceID; }
    bool IsNull() const { return m_InstanceID == 0; }

    // An object of another class than T reads as null (see above).
    operator T*() const { return InstanceIDToObjectOfClass<T>(m_InstanceID); }
    T* operator->() const { return InstanceIDToObjectOfClass<T>(m_InstanceID); }
    T& operator*() const { return *InstanceIDToObjectOfClass<T>(m_InstanceID); }

    bool operator==(const PPtr& other) const { return m_InstanceID == other.m_InstanceID; }
    bool operator!=(const PPtr& other) const { return m_InstanceID != other.m_InstanceID; }
    bool operator<(const PPtr& other) const { return m_InstanceID < other.m_InstanceID; }

    // "PPtr<" + class name + ">", the type name of the serialized node.
    static const char* GetTypeString()
    {
        static const std::string name = std::string("PPtr<") + T::GetClassStringStatic() + ">";
        return name.c_str();
    }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { m_InstanceID = TransferPPtrInstanceID(m_InstanceID, transfer); }

private:
    int m_InstanceID;
};

// The same resolution spelt out on an untyped reference.
inline Object* ForceLoadPtr(const PPtr<Object>& reference) { return InstanceIDToObject(reference.GetInstanceID()); }

template<class T>
class ImmediatePtr
{
public:
    ImmediatePtr() : m_Ptr(nullptr) {}
    ImmediatePtr(T* object) : m_Ptr(object) {}

    ImmediatePtr& operator=(T* object) { m_Ptr = object; return *this; }
    T* operator->() const { return m_Ptr; }
    T& operator*() const { return *m_Ptr; }
    operator T*() const { return m_Ptr; }
    T* GetPtr() const { return m_Ptr; }
    int GetInstanceID() const { return m_Ptr != nullptr ? m_Ptr->GetInstanceID() : 0; }
    bool IsNull() const { return m_Ptr == nullptr; }

    // On a loading thread (threaded) the persistent manager's preallocated
    // object for the ID; otherwise the resolved object. A stored reference to
    // an object of another class (damaged data) leaves the pointer null, so no
    // one follows it as a T.
    Object* AssignObjectFromInstanceID(int instanceID, bool threaded)
    {
        Object* object = PreallocateObjectFromPersistentManager(instanceID, threaded);
        m_Ptr = object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), T::GetClassIDStatic()) ? static_cast<T*>(object)
                                                                                                              : nullptr;
        return object;
    }

    static const char* GetTypeString() { return PPtr<T>::GetTypeString(); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        int instanceID = GetInstanceID();
        int result = TransferPPtrInstanceID(instanceID, transfer);
        if (transfer.IsRemapPPtrTransfer())
        {
            if (transfer.IsWritingBack())
                AssignObjectFromInstanceID(result, false);
        }
        else if (transfer.IsReading())
            AssignObjectFromInstanceID(result, (transfer.GetFlags() & kTransferFileReferences) != 0 &&
                                               (transfer.GetFlags() & kTransferOnLoadingThread) != 0);
    }

private:
    T* m_Ptr;
};

// The checked downcast: the object when its cached class derives from T, else null.
template<class TargetPointer>
inline TargetPointer dynamic_pptr_cast(Object* object)
{
    typedef typename std::remove_pointer<TargetPointer>::type Target;
    if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), Target::GetClassIDStatic()))
        return nullptr;
    return static_cast<TargetPointer>(object);
}

template<class TargetPointer, class Source>
inline TargetPointer dynamic_pptr_cast(const PPtr<Source>& reference)
{
    return dynamic_pptr_cast<TargetPointer>(InstanceIDToObject(reference.GetInstanceID()));
}
