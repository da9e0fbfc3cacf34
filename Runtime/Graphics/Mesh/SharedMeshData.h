#pragma once
// Vertex and index data shared between a mesh and the device threads that
// draw it; the last reference frees it.
#include "Runtime/Threads/ThreadSharedObject.h"

class SharedMeshData : public ThreadSharedObject
{
};
