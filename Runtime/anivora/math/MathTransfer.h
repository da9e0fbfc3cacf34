/*
 * Gives the serializer a type name, a minimum size and a member walk for each maths record. A
 * transfer starts at the outer record and descends through the nested ones until it reaches single
 * floats and ints, so one walk serves reading, writing and describing. The vector trait at the
 * bottom decides whether a fourth lane is visited, which makes streamed and blob sizes differ. The
 * blob traits rely on the same walks matching the records' layout in memory.
 */
#pragma once
// The stored forms of the core's maths records: "float3" (x, y, z),
// "float4" (x, y, z, w), "xform" (t, q, s), "Limit", "Axes", "Collider".
// Every transfer kind goes through these (streamed in both byte orders,
// type-checked, type-tree declaration, blob); none of them allocates.
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/anivora/math/Axes.h"

template<int N>
struct SerializeTraits<math::float_storage<N> >
{
    typedef math::float_storage<N> value_type;
    // Streamed size: 12 bytes for three lanes, 16 for four. In a blob both take 16.
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 * N };
    // Any N other than 3 is named "float4", so the template is meant for 3 and 4 alone.
    static const char* GetTypeString(const void* = nullptr) { return N == 3 ? "float3" : "float4"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        // The lane names and their order are part of the stored form, and the type tree test
        // compares them literally. When a float3 is read from a stream, v[3] is not touched and
        // keeps what the destination held.
        transfer.Transfer(data.v[0], "x");
        transfer.Transfer(data.v[1], "y");
        transfer.Transfer(data.v[2], "z");
        // A blob holds the record's memory image: all four lanes.
        if (N == 4 || IsBlobTransfer<TransferFunction>::value)
            transfer.Transfer(data.v[3], "w");
    }
};

// Four-lane vectors, and so every record holding one, are aligned to 8 in blobs.
template<int N>
struct BlobAlignment<math::float_storage<N> > : std::integral_constant<size_t, 8> {};

// Their blob forms are their memory images (no padding, no pointers).
template<int N>
struct BlobCopiesMemoryImage<math::float_storage<N> > : std::true_type {};
// The whole-record claims below hold while each walk visits every member in memory order. A new
// member that brings padding or a pointer would break the claim for its record and for those that
// contain it.
template<>
struct BlobCopiesMemoryImage<math::trsX> : std::true_type {};
template<>
struct BlobCopiesMemoryImage<math::Limit> : std::true_type {};
template<>
struct BlobCopiesMemoryImage<math::Axes> : std::true_type {};
template<>
struct BlobCopiesMemoryImage<math::Collider> : std::true_type {};

template<>
struct SerializeTraits<math::trsX>
{
    typedef math::trsX value_type;
    // Streamed size: 12 for t, 16 for q and 12 for s. The blob form takes 48, as t and s keep
    // their fourth lanes.
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 40 };
    static const char* GetTypeString(const void* = nullptr) { return "xform"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.t, "t");
        transfer.Transfer(data.q, "q");
        transfer.Transfer(data.s, "s");
    }
};

template<>
struct SerializeTraits<math::Limit>
{
    typedef math::Limit value_type;
    // Two float3 bounds of 12 bytes each when streamed, 32 bytes in a blob.
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 24 };
    static const char* GetTypeString(const void* = nullptr) { return "Limit"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_Min, "m_Min");
        transfer.Transfer(data.m_Max, "m_Max");
    }
};

template<>
struct SerializeTraits<math::Axes>
{
    typedef math::Axes value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 68 };
    static const char* GetTypeString(const void* = nullptr) { return "Axes"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        // Reordering or renaming these calls changes both the byte stream and the type tree.
        transfer.Transfer(data.m_PreQ, "m_PreQ");
        transfer.Transfer(data.m_PostQ, "m_PostQ");
        transfer.Transfer(data.m_Sgn, "m_Sgn");
        transfer.Transfer(data.m_Limit, "m_Limit");
        transfer.Transfer(data.m_Length, "m_Length");
        transfer.Transfer(data.m_Type, "m_Type");
    }
};

template<>
struct SerializeTraits<math::Collider>
{
    typedef math::Collider value_type;
    // The streamed xform takes 40 bytes and the eight four-byte members after it take 32, giving
    // 72.
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 72 };
    static const char* GetTypeString(const void* = nullptr) { return "Collider"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_X, "m_X");
        transfer.Transfer(data.m_Type, "m_Type");
        transfer.Transfer(data.m_XMotionType, "m_XMotionType");
        transfer.Transfer(data.m_YMotionType, "m_YMotionType");
        transfer.Transfer(data.m_ZMotionType, "m_ZMotionType");
        // X has a minimum and a maximum, while Y and Z each store just a maximum.
        transfer.Transfer(data.m_MinLimitX, "m_MinLimitX");
        transfer.Transfer(data.m_MaxLimitX, "m_MaxLimitX");
        transfer.Transfer(data.m_MaxLimitY, "m_MaxLimitY");
        transfer.Transfer(data.m_MaxLimitZ, "m_MaxLimitZ");
    }
};
