#pragma once
// What a record's transfer function needs to know about the blob
// transferers: whether it is being laid out as a blob (then the count
// fields of its counted arrays are fields of their own, and a pointer to
// one record stays a pointer), and which types need more than 4-byte
// alignment in a blob.
#include <cstddef>
#include <type_traits>

class BlobSize;
class BlobWrite;

template<class TransferFunction>
struct IsBlobTransfer : std::false_type {};
template<>
struct IsBlobTransfer<BlobSize> : std::true_type {};
template<>
struct IsBlobTransfer<BlobWrite> : std::true_type {};

// A type's own blob alignment where its fields alone do not give it (the
// four-lane vectors: 8); 0 means measured from the fields, the largest of
// theirs. Only alignments above 4 change a layout: structures of 4-byte
// fields keep the packing blobs always had.
template<class T>
struct BlobAlignment : std::integral_constant<size_t, 0> {};
