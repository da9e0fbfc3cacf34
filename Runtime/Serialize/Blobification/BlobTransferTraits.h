#pragma once
// What a record's transfer function needs to know about the blob
// transferers: whether it is being laid out as a blob (then the count
// fields of its counted arrays are fields of their own, and a pointer to
// one record stays a pointer), and which types need more than 4-byte
// alignment in a blob.
#include <cstddef>
#include <cstdint>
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

// True for a type whose blob form is its memory image, byte for byte: no
// offset pointers, no padding, fields at the blob's alignments. Arrays of
// it are then copied whole instead of field by field (the byte order of
// the host kept). Each record that claims it has a test comparing its
// field-by-field form with its image.
template<class T>
struct BlobCopiesMemoryImage : std::integral_constant<bool, std::is_arithmetic<T>::value && !std::is_same<T, bool>::value> {};
