#pragma once
// Reads a stored form the way loading an old or damaged file would: the
// structure `stored` names the object's type and holds the fields such a
// file has; it is written with its type tree and read into the object
// through the safe reader.
#include <cstdint>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

template<class Stored>
void ReadStoredThroughSafeReader(Stored& stored, Object& object)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(stored, Stored::GetTypeString(), 0, bytes, tree);
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, bytes.size());
    object.VirtualRedirectTransfer(reader);
    cache.End();
}
