#include "Runtime/Camera/RenderLoops/MotionVectorRenderLoop.h"

void DoMotionVectorRenderLoop(RenderLoopContext&)
{
}
