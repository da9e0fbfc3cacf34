#include "Runtime/VR/VRModule.h"

void ExportVRBindings()
{
}
