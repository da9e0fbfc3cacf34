#pragma once
// The two bit sets that steer a transfer: TransferInstructionFlags for the
// whole operation (the object model's bits live in SerializationTypes.h, the
// rest of the set here) and TransferMetaFlags for one field (also stored in
// type trees).
#include <cstdint>
#include "Runtime/Serialize/SerializationTypes.h"

// The remaining bits of TransferInstructionFlags that serialization sets or tests.
enum
{
    kTransferNoIndexForDebugFields = 0x20,    // type trees: debug fields get no index
    kTransferSwapEndianness = 0x200,          // the data is in the other byte order
    kTransferForObjectCopy = 0x4000,          // copying one live object onto another
    kTransferBuiltinResourceFile = 0x1000000  // the file read is a built-in resource file
};

enum TransferMetaFlags
{
    kNoTransferFlags = 0,
    kMetaStrongReference = 0x40,      // followed when collecting dependencies
    kMetaDebugField = 0x1000,         // exists for debugging only
    kMetaAlignAfter = 0x4000,         // padding to a multiple of 4 follows the field
    kMetaChildAligns = 0x8000,        // something nested carries kMetaAlignAfter
    kMetaHideInText = 0x80000,        // the JSON transferers skip the field
    kMetaHex64 = 0x1000000            // 64-bit integers as hexadecimal text in JSON
};
