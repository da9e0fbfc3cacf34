#pragma once
// The bare work of loading objects, the baseline a load through the
// persistent manager is measured against: make each object with its
// instance ID, read its fields from its streamed bytes in memory and register
// it in the instance-ID table. No file, no type trees, no queues, no second
// thread. Main thread.
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/dynamic_array.h"

struct StoredObjectRecord
{
    ClassIDType classID;
    int instanceID;
    dynamic_array<uint8_t> bytes{kMemDefault};
};

// Each object's streamed bytes (references as instance IDs, in memory).
inline void StoreObjects(const std::vector<Object*>& objects, std::vector<StoredObjectRecord>& records)
{
    records.clear();
    records.resize(objects.size());
    for (size_t i = 0; i < objects.size(); i++)
    {
        records[i].classID = objects[i]->GetClassID();
        records[i].instanceID = objects[i]->GetInstanceID();
        WriteObjectToVector(*objects[i], records[i].bytes);
    }
}

// The measured part. The caller's originals are gone, so every ID is free.
inline void MakeReadAndRegister(std::vector<StoredObjectRecord>& records, std::vector<Object*>& made)
{
    made.clear();
    for (StoredObjectRecord& record : records)
    {
        Object* object = Object::Produce(record.classID, record.instanceID, kMemBaseObject, kCreateObjectFromNonMainThread);
        if (object == nullptr || !ReadObjectFromVector(*object, record.bytes))
            abort();
        RegisterInstanceID(object);
        made.push_back(object);
    }
}

// Not measured: takes what was made out of the table and frees it, at once
// (never awoken, so nothing else refers to it).
inline void UnloadMade(std::vector<Object*>& made)
{
    for (Object* object : made)
        UnloadObject(object);
    made.clear();
}
