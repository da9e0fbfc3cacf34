#pragma once
// Object references as serialized files store them.
#include <cstdint>

// A reference relative to one serialized file: the index of the file among
// that file's external references (0 for the file itself) and the object's
// local identifier in it.
struct LocalSerializedObjectIdentifier
{
    int32_t localSerializedFileIndex = 0;
    int64_t localIdentifierInFile = 0;
};

// Bits of TransferInstructionFlags that the object model reads.
enum TransferInstructionFlags
{
    kNoTransferInstructionFlags = 0,
    kTransferFileReferences = 1 << 0,      // a serialized file is read or written
    kTransferOnLoadingThread = 1 << 22     // the transfer runs on the loading thread
};
