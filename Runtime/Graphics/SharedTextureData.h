#pragma once
// Texture pixels shared between a texture and the device threads that upload
// them; the last reference frees them.
#include "Runtime/Threads/ThreadSharedObject.h"

class SharedTextureData : public ThreadSharedObject
{
};
