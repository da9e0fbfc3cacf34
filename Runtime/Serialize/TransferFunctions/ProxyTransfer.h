#pragma once
// The describing transferer: runs a Transfer function to build its type tree.
// Each field becomes a node with name, type name, byte size (-1 when it
// varies), depth-first index, meta flags (inherited by nested fields) and,
// when the object's memory is known, the field's offset inside it.
#include <cstddef>
#include <cstdint>
#include <utility>
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"

class ProxyTransfer : public TransferBase
{
public:
    ProxyTransfer(TypeTree& tree, int flags, void* object, size_t objectSize);
    // The managed script object whose fields get offsets with bit 31 set.
    void SetScriptingObject(void* object, size_t size);

    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0)
    {
        BeginTransfer(name, SerializeTraits<T>::GetTypeString(&data), reinterpret_cast<char*>(&data), metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        EndTransfer();
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, int metaFlags = 0)
    {
        BeginTransfer(name, typeName, reinterpret_cast<char*>(&data), metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        EndTransfer();
    }

    template<class T>
    void TransferBasicData(T&) { m_TypeTree.GetMutableNode(m_ActiveFather).m_ByteSize = static_cast<int32_t>(sizeof(T)); }

    // The elements are described once, as the child "data".
    template<class T>
    void TransferSTLStyleArray(T&, int metaFlags = 0)
    {
        typedef typename SerializeTraits<T>::value_type Element;
        int32_t size = 0;
        Element element{};
        BeginArrayTransfer("Array", "Array", size, metaFlags);
        Transfer(element, "data", metaFlags);
        EndArrayTransfer();
    }
    // A map is described as an array of its (first, second) pairs.
    template<class T>
    void TransferSTLStyleMap(T& data, int metaFlags = 0) { TransferSTLStyleArray(data, metaFlags); }

    void BeginTransfer(const char* name, const char* typeName, char* data, int metaFlags);
    void EndTransfer();
    void BeginArrayTransfer(const char* name, const char* typeName, int32_t& size, int metaFlags);
    void EndArrayTransfer();

    void SetVersion(int version);
    void Align();
    void AddMetaFlag(int flags);

    void TransferTypeless(uint32_t* byteCount, const char* name, int metaFlags = 0);
    void TransferTypelessData(uint32_t, void*, int = 0) {}
    void TransferResourceImage(ActiveResourceImage image, const char* name, StreamingInfo& info, void* data, uint32_t byteCount, int metaFlags = 0);

    TypeTree& GetTypeTree() { return m_TypeTree; }

private:
    TypeTree& m_TypeTree;
    TypeTreeIterator m_ActiveFather;
    const char* m_ObjectStart;
    size_t m_ObjectSize;
    const char* m_ScriptingObjectStart;
    size_t m_ScriptingObjectSize;
    int m_Index;
};
