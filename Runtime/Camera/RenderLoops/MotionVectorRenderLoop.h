#pragma once
// The motion-vector loop of a camera render: draws the motion vectors of
// the objects that have moved into the camera's motion-vector texture. Its
// loop belongs to the effects work; until it exists a render draws none.
class RenderLoopContext;

void DoMotionVectorRenderLoop(RenderLoopContext& context);
