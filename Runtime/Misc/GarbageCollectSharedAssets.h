#pragma once
// Collects and destroys the assets no scene object, script or root still
// references. Main thread. Until the collector is built this finds nothing
// to destroy; the unloading operation that calls it already runs in its
// place in the loading queue.
void GarbageCollectSharedAssets(bool includeManagedReferences);
