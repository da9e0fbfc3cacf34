#pragma once
// Reads an object whose stored layout (its stored type tree) differs from
// the layout its class writes today. The class's current Transfer runs; each
// field it asks for is looked up in the stored tree by name: stored fields
// the class no longer has are walked over, fields not stored keep their
// current values, fields stored under a registered older name are read, and
// basic values stored under another type go through the converter table.
//
// BeginTransfer results: 0 not stored (nothing to end); 1 stored with the
// requested type; 2 as 1 and of fixed size without alignment (arrays of it
// are read by position); -1 stored under another type (the converter, maybe
// none, is handed out; the field must still be ended).
//
// Damaged input: reads outside the object's range are caught by the cached
// reader (zeros, reported once). An element count that is negative or
// promises more bytes than the object has left is reported as corruption
// and read as empty, both when reading and when walking over a field.
//
// Threads: a reader is used by one thread. The converter table and the
// rename tables are written during start-up and class initialisation only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/dynamic_array.h"

class SafeBinaryRead;

// Converts the open field's stored value into data; true when it did.
typedef bool ConversionFunction(void* data, SafeBinaryRead& transfer);

struct smaller_cstring
{
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
};
struct smaller_cstring_pair
{
    bool operator()(const std::pair<const char*, const char*>& a, const std::pair<const char*, const char*>& b) const
    {
        const int first = strcmp(a.first, b.first);
        return first != 0 ? first < 0 : strcmp(a.second, b.second) < 0;
    }
};

// Old field names accepted for (type name, new field name).
typedef std::set<const char*, smaller_cstring> OldNames;
struct AllowNameConversions
{
    typedef std::map<std::pair<const char*, const char*>, OldNames, smaller_cstring_pair> Map;
    Map names;
    // An owning table keeps copies of every name (under Serialization);
    // the global one keeps the callers' pointers to static text.
    bool ownsNames = false;
};

// One open field.
struct StackedInfo
{
    TypeTreeIterator type;
    const char* currentTypeName;
    size_t bytePosition;
    int version;
    // Where the last child was found, so in-order reads stay linear.
    size_t cachedBytePosition;
    TypeTreeIterator cachedIterator;
};

// One open array.
struct ArrayPositionInfo
{
    int32_t arrayPosition;
    int64_t cachedBytePosition;
    int32_t cachedArrayPosition;
};

class SafeBinaryRead : public TransferBase
{
public:
    enum { kNotFound = 0, kMatchesType = 1, kFastPathMatchesType = 2, kNeedConversion = -1 };

    SafeBinaryRead();

    // The caller starts the returned reader on the same range.
    CachedReader& Init(const TypeTreeIterator& root, size_t position, size_t size, int flags, const MemLabelId& label);
    // A nested reader for the field other has open, through other's reader.
    CachedReader& Init(SafeBinaryRead& other);
    void OverrideRootTypeName(const char* name);

    // The reader's own renames, set by its owner before reading (not owned).
    AllowNameConversions* m_AllowNameConversions;

    bool IsReading() const { return true; }
    bool IsReadingPPtr() const { return true; }
    // Whether the last field asked for was found in the stored type and read.
    bool DidReadLastProperty() const { return m_DidReadLastProperty; }
    bool ConvertEndianess() const { return (m_Flags & kTransferSwapEndianness) != 0; }
    CachedReader& GetCachedReader() { return *m_Cache; }
    const MemLabelId& GetMemLabel() const { return m_MemLabel; }

    void SetVersion(int version) { m_CurrentStackInfo->version = version; }
    bool IsCurrentVersion() const { return m_CurrentStackInfo->type.GetNode()->m_Version == m_CurrentStackInfo->version; }
    bool IsOldVersion(int version) const { return m_CurrentStackInfo->type.GetNode()->m_Version == version; }
    bool IsVersionSmallerOrEqual(int version) const { return m_CurrentStackInfo->type.GetNode()->m_Version <= version; }

    int BeginTransfer(const char* name, const char* typeName, ConversionFunction** converter, bool allowAnyType);
    void EndTransfer();
    bool BeginArrayTransfer(const char* name, const char* typeName, int32_t& size);
    void EndArrayTransfer();

    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(&data), metaFlags);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, int = 0)
    {
        ConversionFunction* converter = nullptr;
        const int result = BeginTransfer(name, typeName, &converter, AllowsAnyType<T>(typeName));
        if (result == kNotFound)
            return;
        if (result > 0)
            SerializeTraits<T>::Transfer(data, *this);
        else if (converter != nullptr)
            converter(&data, *this);
        EndTransfer();
    }

    // The open field's stored value.
    template<class T>
    void TransferBasicData(T& data)
    {
        m_Cache->Read(data, m_CurrentStackInfo->bytePosition);
        if (sizeof(T) > 1 && ConvertEndianess())
            SwapEndianBytes(data);
    }

    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0);
    template<class T>
    void TransferSTLStyleMap(T& data, int metaFlags = 0);

    // Positions come from the stored tree.
    void Align() {}

    void TransferTypeless(uint32_t* byteCount, const char* name, int metaFlags = 0);
    void TransferTypelessData(uint32_t byteCount, void* data, int metaFlags = 0);
    void TransferResourceImage(ActiveResourceImage image, const char* name, StreamingInfo& info, void* data, uint32_t byteCount,
                               int metaFlags = 0);

    // For arrays read element by element by their owner (after
    // BeginArrayTransfer): whether count elements can be stored in what the
    // range has left; otherwise the reader is marked corrupt.
    bool ValidateOpenArrayCount(int64_t count)
    {
        if (count == 0)
            return true;
        TypeTreeIterator element = m_CurrentStackInfo->type.Children();
        if (!element.IsNull())
            element = element.Next();
        if (element.IsNull())
        {
            m_Cache->ValidateElementCount(-1, 0);
            return false;
        }
        return ValidateStoredCount(count, element, m_CurrentStackInfo->bytePosition + 4);
    }

    // Advances position over one stored field.
    void Walk(const TypeTreeIterator& node, size_t& position);

    // The open field (for converters).
    const StackedInfo& GetCurrentStackInfo() const { return *m_CurrentStackInfo; }

private:
    template<class T>
    static bool AllowsAnyType(const char* typeName)
    {
        // References name the class they point at, which may differ.
        return !SerializeTraits<T>::kIsBasicType && strncmp(typeName, "PPtr<", 5) == 0;
    }
    static bool HasFixedSize(const TypeTreeIterator& node)
    {
        const TypeTreeNode* n = node.GetNode();
        return n->m_ByteSize != -1 && (n->m_MetaFlag & (kMetaAlignAfter | kMetaChildAligns)) == 0;
    }
    // The least number of bytes the stored node can take.
    static uint64_t MinimumStoredSize(const TypeTreeIterator& node);
    // The count read for an array is usable: not negative, and count ×
    // the element's least size fits in what the range has left after
    // position. Otherwise the reader is marked corrupt.
    bool ValidateStoredCount(int64_t count, const TypeTreeIterator& element, size_t position);
    // Re-points the open field at another element of a fixed-size array.
    void RepointCurrent(size_t position)
    {
        m_CurrentStackInfo->bytePosition = position;
        m_CurrentStackInfo->cachedBytePosition = position;
        m_CurrentStackInfo->cachedIterator = m_CurrentStackInfo->type.Children();
    }
    int32_t ReadCount(size_t position);

    // Arrays shorter than this are not worth comparing layouts for.
    enum { kStreamedElementsThreshold = 8 };
    template<class Element>
    bool StoredLayoutMatches(Element& prototype, const TypeTreeIterator& stored)
    {
        TypeTree current(kMemTempAlloc);
        ProxyTransfer proxy(current, m_Flags, nullptr, 0);
        proxy.Transfer(prototype, "data");
        return IsStreamedBinaryCompatible(stored, current.Root());
    }
    // Reads every element with the streamed reader from position on. The
    // streamed reader continues this reader's state (its locked block
    // included) and hands it back, so only one of them reads at a time.
    template<bool kSwap, class Container>
    void StreamElements(Container& data, size_t position)
    {
        StreamedBinaryRead<kSwap> streamed;
        streamed.Init(m_Flags);
        streamed.SetMemLabel(m_MemLabel);
        streamed.SetUserData(m_UserData);
        CachedReader& cache = streamed.GetCachedReader();
        cache = *m_Cache;
        cache.SetPosition(position);
        for (auto i = data.begin(); i != data.end(); ++i)
            streamed.Transfer(*i, "data");
        *m_Cache = cache;
    }

    CachedReader m_OwnCache;
    CachedReader* m_Cache;
    MemLabelId m_MemLabel;
    size_t m_BaseBytePosition;
    size_t m_BaseByteSize;
    TypeTreeIterator m_OldBaseType;
    StackedInfo* m_CurrentStackInfo;
    ArrayPositionInfo* m_CurrentArrayPosition;
    dynamic_array<StackedInfo> m_PositionInArray;
    dynamic_array<ArrayPositionInfo> m_ArrayPosition;
    bool m_DidReadLastProperty;
    const char* m_RootTypeOverride;
};

template<class T>
void SafeBinaryRead::TransferSTLStyleArray(T& data, int metaFlags)
{
    typedef SerializeTraits<T> Traits;
    typedef typename Traits::value_type Element;
    int32_t size = static_cast<int32_t>(data.size());
    if (!BeginArrayTransfer("Array", "Array", size))
        return;
    TypeTreeIterator elementNode = m_CurrentStackInfo->type.Children();
    if (!elementNode.IsNull())
        elementNode = elementNode.Next();
    // Elements start after the 32-bit count.
    if (size != 0 && (elementNode.IsNull() || !ValidateStoredCount(size, elementNode, m_CurrentStackInfo->bytePosition + 4)))
        size = 0;

    Element prototype = Element();
    const char* elementType = SerializeTraits<Element>::GetTypeString(&prototype);
    if constexpr (Traits::kIsSetLike)
    {
        data.clear();
        for (int32_t i = 0; i < size; i++)
        {
            Element element = Element();
            Transfer(element, "data", metaFlags);
            data.insert(std::move(element));
        }
    }
    else
    {
        Traits::ResizeSTLStyleArray(data, size, m_MemLabel);
        if (data.size() != static_cast<size_t>(size))
        {
            // A fixed-capacity array cannot hold what the file claims.
            m_Cache->ValidateElementCount(-1, 0);
        }
        if (!data.empty())
        {
            ConversionFunction* converter = nullptr;
            const int result = BeginTransfer("data", elementType, &converter, AllowsAnyType<Element>(elementType));
            if constexpr (!SerializeTraits<Element>::kIsBasicType)
            {
                // Elements stored exactly as the class lays them out today
                // are streamed: the same bytes give the same values, without
                // a lookup per field.
                if (result > 0 && data.size() >= kStreamedElementsThreshold && StoredLayoutMatches(prototype, m_CurrentStackInfo->type))
                {
                    if (ConvertEndianess())
                        StreamElements<true>(data, m_CurrentStackInfo->bytePosition);
                    else
                        StreamElements<false>(data, m_CurrentStackInfo->bytePosition);
                    EndTransfer();
                    EndArrayTransfer();
                    return;
                }
            }
            if (result == kFastPathMatchesType)
            {
                const size_t base = m_CurrentStackInfo->bytePosition;
                const size_t elementSize = static_cast<size_t>(m_CurrentStackInfo->type.GetNode()->m_ByteSize);
                if constexpr (Traits::kIsContiguous && SerializeTraits<Element>::kIsBasicType)
                {
                    if (elementSize == sizeof(Element))
                    {
                        // Stored exactly as in memory: one read for all.
                        Element* elements = Traits::GetData(data);
                        m_Cache->SetPosition(base);
                        if constexpr (std::is_same<Element, bool>::value)
                            m_Cache->ReadBools(elements, data.size());
                        else
                            m_Cache->Read(elements, data.size() * sizeof(Element));
                        if (ConvertEndianess())
                            SwapEndianArray(elements, data.size());
                        EndTransfer();
                        EndArrayTransfer();
                        return;
                    }
                }
                size_t position = base;
                for (auto i = data.begin(); i != data.end(); ++i, position += elementSize)
                {
                    RepointCurrent(position);
                    SerializeTraits<Element>::Transfer(*i, *this);
                }
                EndTransfer();
            }
            else if (result != kNotFound)
            {
                EndTransfer();
                // The probe counted as element 0; each element is found afresh.
                m_CurrentArrayPosition->arrayPosition = 0;
                for (auto i = data.begin(); i != data.end(); ++i)
                    Transfer(*i, "data", metaFlags);
            }
        }
    }
    EndArrayTransfer();
}

template<class T>
void SafeBinaryRead::TransferSTLStyleMap(T& data, int)
{
    typedef typename SerializeTraits<T>::value_type Pair;
    int32_t size = static_cast<int32_t>(data.size());
    if (!BeginArrayTransfer("Array", "Array", size))
        return;
    TypeTreeIterator elementNode = m_CurrentStackInfo->type.Children();
    if (!elementNode.IsNull())
        elementNode = elementNode.Next();
    if (size != 0 && (elementNode.IsNull() || !ValidateStoredCount(size, elementNode, m_CurrentStackInfo->bytePosition + 4)))
        size = 0;
    data.clear();
    for (int32_t i = 0; i < size; i++)
    {
        Pair pair;
        ConversionFunction* converter = nullptr;
        const int result = BeginTransfer("data", "pair", &converter, true);
        if (result == kNotFound)
            break;
        Transfer(pair.first, "first");
        Transfer(pair.second, "second");
        EndTransfer();
        data.insert(data.end(), std::move(pair));
    }
    EndArrayTransfer();
}

// --- Converter table ---
void RegisterConverter(const char* storedType, const char* requestedType, ConversionFunction* converter);
ConversionFunction* FindConverter(const char* storedType, const char* requestedType);
void CleanupConverterTable();
// The 75 standard converters between basic types (idempotent). The
// persistent manager fills the table when it is created and empties it when
// it is destroyed; code reading before that calls it itself.
void InitializeStdConverters();
void CleanupStdConverters();
size_t GetConverterCount();

// --- Renames ---
void RegisterAllowNameConversion(const char* typeName, const char* oldName, const char* newName);
void RegisterAllowNameConversion(AllowNameConversions* table, const char* typeName, const char* oldName, const char* newName);
// Under the name of every non-abstract class derived from className.
void RegisterAllowNameConversionInDerivedTypes(const char* className, const char* oldName, const char* newName);
AllowNameConversions* GetGlobalAllowNameConversions();
const OldNames* GetAllowNameConversions(const AllowNameConversions* table, const char* typeName, const char* newName);
bool IsNameConversionAllowed(const OldNames* names, const char* storedName);
AllowNameConversions* CreateAllowNameConversions();
void DestroyAllowNameConversions(AllowNameConversions* table);
