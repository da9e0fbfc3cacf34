#pragma once
// The two bit sets that steer a transfer: TransferInstructionFlags for the
// whole operation (SerializationTypes.h) and TransferMetaFlags for one field
// (also stored in type trees).
#include <cstdint>
#include "Runtime/Serialize/SerializationTypes.h"

enum TransferMetaFlags
{
    kNoTransferFlags = 0,
    kMetaStrongReference = 0x40,      // followed when collecting dependencies
    kMetaIntegerAsBoolean = 0x100,    // an unsigned byte that holds a boolean (animated as one)
    kMetaDebugField = 0x1000,         // exists for debugging only
    kMetaAlignAfter = 0x4000,         // padding to a multiple of 4 follows the field
    kMetaChildAligns = 0x8000,        // something nested carries kMetaAlignAfter
    kMetaHideInText = 0x80000,        // the JSON transferers skip the field
    kMetaNotAnimatable = 0x800000,    // curves never bind the field
    kMetaHex64 = 0x1000000            // 64-bit integers as hexadecimal text in JSON
};
