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

// The bit set a caller gives a transferer for the whole operation. Bits not
// named here belong to the code that tests them and are passed on unchanged.
enum TransferInstructionFlags
{
    kNoTransferInstructionFlags = 0,
    kTransferFileReferences = 0x1,            // references stored relative to the serialized file
    kTransferNoIndexForDebugFields = 0x20,    // type trees: debug fields get no index
    kTransferSwapEndianness = 0x200,          // the data is in the other byte order
    kTransferForObjectCopy = 0x4000,          // copying one live object onto another
    kTransferOnLoadingThread = 0x800000,      // runs on the loading thread
    kTransferBuiltinResourceFile = 0x1000000  // the file read is a built-in resource file
};
