#pragma once
// What the device layer asks of meshes when the device's resources are gone
// (a lost context that came back): every mesh drops its old buffers and
// uploads again from its CPU copy (or its file, when it keeps none). Main
// thread: meshes are main-thread objects.
void ReloadAllMeshesToGfxDevice();
