#pragma once
// How each kind of field is transferred: SerializeTraits<T> names its type,
// says whether it is a basic value and how small its serialized form can be
// (used to refuse element counts a damaged stream cannot hold), and
// adapts containers to TransferSTLStyleArray / TransferSTLStyleMap.
//
// A class or structure takes part by declaring
//     static const char* GetTypeString();          (DECLARE_SERIALIZE does it)
//     template<class TransferFunction> void Transfer(TransferFunction&);
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/TransferMetaFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

template<class T, class Enable = void>
struct SerializeTraits
{
    typedef T value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 1 };
    static const char* GetTypeString(const void* = nullptr) { return T::GetTypeString(); }
    static bool MightContainPPtr() { return true; }
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

template<class T>
struct SerializeTraitsBasic
{
    typedef T value_type;
    enum { kIsBasicType = 1, kIsContainer = 0, kMinimumByteSize = sizeof(T) };
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { transfer.TransferBasicData(data); }
};

#define KORVI_BASIC_SERIALIZE_TRAITS(TYPE, NAME) \
    template<> struct SerializeTraits<TYPE> : SerializeTraitsBasic<TYPE> \
    { static const char* GetTypeString(const void* = nullptr) { return NAME; } };

KORVI_BASIC_SERIALIZE_TRAITS(bool, "bool")
KORVI_BASIC_SERIALIZE_TRAITS(char, "char")
KORVI_BASIC_SERIALIZE_TRAITS(int8_t, "SInt8")
KORVI_BASIC_SERIALIZE_TRAITS(uint8_t, "UInt8")
KORVI_BASIC_SERIALIZE_TRAITS(int16_t, "SInt16")
KORVI_BASIC_SERIALIZE_TRAITS(uint16_t, "UInt16")
KORVI_BASIC_SERIALIZE_TRAITS(int32_t, "int")
KORVI_BASIC_SERIALIZE_TRAITS(uint32_t, "unsigned int")
KORVI_BASIC_SERIALIZE_TRAITS(float, "float")
KORVI_BASIC_SERIALIZE_TRAITS(int64_t, "SInt64")
KORVI_BASIC_SERIALIZE_TRAITS(uint64_t, "UInt64")
KORVI_BASIC_SERIALIZE_TRAITS(double, "double")
#undef KORVI_BASIC_SERIALIZE_TRAITS

// Sequence containers: count, then the elements.
template<class Container, bool kContiguous>
struct SerializeTraitsArray
{
    typedef Container container_type;
    typedef typename Container::value_type value_type;
    enum { kIsBasicType = 0, kIsContainer = 1, kMinimumByteSize = 4, kIsContiguous = kContiguous, kIsSetLike = 0 };
    static const char* GetTypeString(const void* = nullptr) { return "vector"; }
    static bool MightContainPPtr() { return SerializeTraits<value_type>::MightContainPPtr(); }
    template<class TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data); }
    static void ResizeSTLStyleArray(Container& data, int count, const MemLabelId&) { data.resize(count); }
    // Only for contiguous containers.
    static value_type* GetData(Container& data) { return data.size() == 0 ? nullptr : &*data.begin(); }
};

template<class T, class A>
struct SerializeTraits<std::vector<T, A> > : SerializeTraitsArray<std::vector<T, A>, true> {};
template<>
struct SerializeTraits<std::vector<bool> > : SerializeTraitsArray<std::vector<bool>, false> {};
template<class T, class A>
struct SerializeTraits<std::list<T, A> > : SerializeTraitsArray<std::list<T, A>, false> {};

template<class T, size_t Align>
struct SerializeTraits<dynamic_array<T, Align> > : SerializeTraitsArray<dynamic_array<T, Align>, true>
{
    // Elements are allocated under the label of the object being read.
    static void ResizeSTLStyleArray(dynamic_array<T, Align>& data, int count, const MemLabelId& label)
    {
        if (data.capacity() == 0)
            data.set_memory_label(label);
        data.resize_initialized(static_cast<size_t>(count));
    }
};

// Text: the length, the bytes, then padding to a multiple of 4.
template<class Text>
struct SerializeTraitsString
{
    typedef char value_type;
    enum { kIsBasicType = 0, kIsContainer = 1, kMinimumByteSize = 4, kIsContiguous = 1, kIsSetLike = 0 };
    static const char* GetTypeString(const void* = nullptr) { return "string"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(Text& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data, 1);
        transfer.Align();
    }
    static void ResizeSTLStyleArray(Text& data, int count, const MemLabelId&) { data.resize(static_cast<size_t>(count)); }
    static char* GetData(Text& data) { return data.empty() ? nullptr : &*data.begin(); }
};
template<class Tr, class A>
struct SerializeTraits<std::basic_string<char, Tr, A> > : SerializeTraitsString<std::basic_string<char, Tr, A> > {};
template<>
struct SerializeTraits<KorviStr> : SerializeTraitsString<KorviStr> {};
// core::string keeps its text behind begin(), which makes it writable.
template<>
struct SerializeTraits<core::string> : SerializeTraitsString<core::string> {};

// Sets: count, then the elements; reading inserts them.
template<class Container>
struct SerializeTraitsSet
{
    typedef typename Container::value_type value_type;
    enum { kIsBasicType = 0, kIsContainer = 1, kMinimumByteSize = 4, kIsContiguous = 0, kIsSetLike = 1 };
    static const char* GetTypeString(const void* = nullptr) { return "set"; }
    static bool MightContainPPtr() { return SerializeTraits<value_type>::MightContainPPtr(); }
    template<class TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data); }
};
template<class T, class C, class A>
struct SerializeTraits<std::set<T, C, A> > : SerializeTraitsSet<std::set<T, C, A> > {};
template<class T, class C, class A>
struct SerializeTraits<std::multiset<T, C, A> > : SerializeTraitsSet<std::multiset<T, C, A> > {};

template<class First, class Second>
struct SerializeTraits<std::pair<First, Second> >
{
    typedef std::pair<First, Second> value_type;
    enum { kIsBasicType = 0, kIsContainer = 0,
           kMinimumByteSize = SerializeTraits<First>::kMinimumByteSize + SerializeTraits<Second>::kMinimumByteSize };
    static const char* GetTypeString(const void* = nullptr) { return "pair"; }
    static bool MightContainPPtr() { return SerializeTraits<First>::MightContainPPtr() || SerializeTraits<Second>::MightContainPPtr(); }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.first, "first");
        transfer.Transfer(data.second, "second");
    }
};

// Maps and multimaps: pair count, then key and value of each pair.
template<class Container>
struct SerializeTraitsMap
{
    typedef typename Container::key_type key_type;
    typedef typename Container::mapped_type mapped_type;
    typedef std::pair<key_type, mapped_type> value_type;  // the element as it is read
    enum { kIsBasicType = 0, kIsContainer = 1, kMinimumByteSize = 4 };
    static const char* GetTypeString(const void* = nullptr) { return "map"; }
    static bool MightContainPPtr() { return SerializeTraits<value_type>::MightContainPPtr(); }
    template<class TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer) { transfer.TransferSTLStyleMap(data); }
};
template<class K, class V, class C, class A>
struct SerializeTraits<std::map<K, V, C, A> > : SerializeTraitsMap<std::map<K, V, C, A> > {};
template<class K, class V, class C, class A>
struct SerializeTraits<std::multimap<K, V, C, A> > : SerializeTraitsMap<std::multimap<K, V, C, A> > {};

// A fixed-capacity array with a count kept beside it. A stored count above
// the capacity cannot come from a writer: it is clamped, and the reader
// reports the stream as damaged.
template<class T, int kCapacity>
struct StaticArrayTransfer
{
    typedef T value_type;
    typedef T* iterator;
    StaticArrayTransfer(T* data, uint32_t& count) : m_Data(data), m_Count(count) {}
    T* begin() { return m_Data; }
    T* end() { return m_Data + m_Count; }
    T* data() { return m_Data; }
    size_t size() const { return m_Count; }
    void resize(size_t count) { m_Count = static_cast<uint32_t>(count < size_t(kCapacity) ? count : size_t(kCapacity)); }

    T* m_Data;
    uint32_t& m_Count;
};

template<class T, int kCapacity>
struct SerializeTraits<StaticArrayTransfer<T, kCapacity> > : SerializeTraitsArray<StaticArrayTransfer<T, kCapacity>, true>
{
    static const char* GetTypeString(const void* = nullptr) { return "staticvector"; }
};

// Whether an array must be given its full size in one resize (blob arrays).
template<class Traits, class = void>
struct SerializeTraitsResizesOnce { enum { value = 0 }; };
template<class Traits>
struct SerializeTraitsResizesOnce<Traits, decltype(void(Traits::kResizesOnce))> { enum { value = Traits::kResizesOnce ? 1 : 0 }; };

// Whether an array can be given its size without default-constructing the
// elements, for a read that then overwrites every byte of them (memory
// images and basic values read in one block): Traits::ResizeForOverwrite.
template<class Traits, class = void>
struct SerializeTraitsResizesForOverwrite { enum { value = 0 }; };
template<class Traits>
struct SerializeTraitsResizesForOverwrite<Traits, decltype(void(&Traits::ResizeForOverwrite))> { enum { value = 1 }; };

// In a structure's body: the type name its fields are described under.
#define DECLARE_SERIALIZE(NAME) \
    public: \
    static const char* GetTypeString() { return #NAME; } \
    template<class TransferFunction> void Transfer(TransferFunction& transfer);
