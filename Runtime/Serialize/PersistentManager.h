#pragma once
// What the object model asks of the registry of serialized files: loading an
// object that is not resident, availability, preallocation on the loading
// thread, forgetting an object and converting references. The serialization
// layer provides the one instance; until it exists every question is
// answered as "no file knows this object".
#include <cstdint>
#include "Runtime/Serialize/SerializationTypes.h"

class Object;

class PersistentManager
{
public:
    virtual ~PersistentManager() {}

    // True when a file holds the object, it is not destroyed there and its
    // class can be produced.
    virtual bool IsObjectAvailable(int instanceID) = 0;
    // Main thread: loads and integrates the object; null when it cannot.
    virtual Object* ReadObject(int instanceID, int awakeMode) = 0;
    // Loading thread: the resident or queued object, else a made but unread one.
    virtual Object* PreallocateObjectThreaded(int instanceID) = 0;
    // The object waiting in the activation queue when its read is complete.
    virtual Object* GetPartiallyLoadedObject(int instanceID) = 0;
    // Forgets the instance ID; with destroyFromFile the file forgets the object too.
    virtual void MakeObjectUnpersistent(int instanceID, bool destroyFromFile) = 0;
    virtual void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier) = 0;
    virtual int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier) = 0;
};

// The instance, or null while none exists.
PersistentManager* GetPersistentManagerPtr();
// Installs (or, with null, removes) the instance; the caller keeps ownership.
void SetPersistentManager(PersistentManager* manager);
