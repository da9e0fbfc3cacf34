/*
 * Records copies of avatar and controller memory frame by frame and finds the copy for a given
 * time. Init sets the capacity and has to come before RecordFrame, which stores after the cursor;
 * PlayFrame moves that cursor, so recording after a rewind goes on from the frame last played.
 * Both work on the same start, stop and cursor indices, where -1 means no frame. The blocks belong
 * to their slot and go back to m_Allocator through FreeFrame.
 */
#include "Runtime/Animation/AvatarPlayback.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/Controller.h"

using namespace anivora;
using namespace anivora::animation;

AvatarPlayback::AvatarPlayback(const MemLabelId& label)
    : m_Frames(label), m_FrameCapacity(-1), m_StartIndex(-1), m_StopIndex(-1), m_CursorIndex(-1), m_Allocator(label)
{
}

AvatarPlayback::~AvatarPlayback()
{
    // The slots hold raw pointers, so the blocks must go back while m_Allocator still exists.
    Clear();
}

void AvatarPlayback::FreeFrame(AvatarFrame& frame)
{
    if (frame.avatarMemory != nullptr)
        m_Allocator.Deallocate(frame.avatarMemory);
    if (frame.controllerMemory != nullptr)
        m_Allocator.Deallocate(frame.controllerMemory);
    frame = AvatarFrame();
}

void AvatarPlayback::Clear()
{
    for (AvatarFrame& frame : m_Frames)
        FreeFrame(frame);
    m_Frames.clear();
}

void AvatarPlayback::Init(int frameCount)
{
    Clear();
    if (frameCount < 1)
        m_FrameCapacity = 0;
    else
    {
        if (frameCount > kMaxFrames)
        {
            WarningString("Could not allocate requested frameCount for Animator Recording. 10000 frames where allocated.");
            frameCount = kMaxFrames;
        }
        // A ring gets its slots up front; unused ones hold null pointers, which FreeFrame skips.
        m_Frames.resize_initialized(frameCount, AvatarFrame());
        m_FrameCapacity = frameCount;
    }
    m_StartIndex = m_StopIndex = m_CursorIndex = -1;
}

// From -1 this gives 0 in both modes; a ring of 3 then goes 1, 2, 0.
int AvatarPlayback::NextIndex(int index) const { return m_FrameCapacity < 1 ? index + 1 : (index + 1) % m_FrameCapacity; }

void AvatarPlayback::RecordFrame(float deltaTime, const AvatarMemory* avatarMemory, const ControllerMemory* controllerMemory)
{
    if (m_FrameCapacity < 0)
    {
        WarningString("Could not record Animator. Frame allocation has failed.");
        return;
    }
    if (avatarMemory == nullptr)
        return;
    AvatarFrame frame;
    // Read before the cursor moves on; the first frame is at 0 whatever deltaTime is.
    frame.time = m_StartIndex < 0 ? 0.0F : m_Frames[m_CursorIndex].time + deltaTime;
    uint32_t size = 0;
    frame.avatarMemory = CopyBlob(*avatarMemory, m_Allocator, size);
    if (controllerMemory != nullptr)
        frame.controllerMemory = CopyBlob(*controllerMemory, m_Allocator, size);
    if (frame.avatarMemory == nullptr || (controllerMemory != nullptr && frame.controllerMemory == nullptr))
    {
        // A frame missing one of its copies could not be played back.
        FreeFrame(frame);
        WarningString("Could not record Animator. Frame allocation has failed.");
        return;
    }
    m_CursorIndex = NextIndex(m_CursorIndex);
    // A full ring gives up its oldest frame: with capacity 3 the fourth frame lands on slot 0, so
    // the start moves to 1.
    if (m_CursorIndex == m_StartIndex || m_StartIndex < 0)
        m_StartIndex = NextIndex(m_StartIndex);
    // After a rewind this also shortens a ring; slots past the stop keep their blocks until they
    // are overwritten or cleared.
    m_StopIndex = m_CursorIndex;
    if (m_FrameCapacity == 0)
    {
        // After a rewind the cursor is inside the recording: what followed it
        // is history that no longer happened, so it goes, as in the ring.
        const size_t cursor = size_t(m_CursorIndex);
        for (size_t i = cursor; i < m_Frames.size(); i++)
            FreeFrame(m_Frames[i]);
        if (cursor < m_Frames.size())
            m_Frames.resize_uninitialized(cursor);
        m_Frames.push_back(frame);
    }
    else
    {
        FreeFrame(m_Frames[m_CursorIndex]);
        m_Frames[m_CursorIndex] = frame;
    }
}

float AvatarPlayback::PlayFrame(float time, AvatarMemory*& avatarMemory, ControllerMemory*& controllerMemory)
{
    if (m_StartIndex < 0)
        return 0.0F;
    int chosen = m_StartIndex;
    // With frames at 0, 0.1 and 0.2, time 0.15 chooses 0.1; a time before the first frame leaves
    // the start chosen.
    for (int i = m_StartIndex;; i = NextIndex(i))
    {
        if (m_Frames[i].time > time)
            break;
        chosen = i;
        if (i == m_StopIndex)
            break;
    }
    m_CursorIndex = chosen;
    AvatarFrame& frame = m_Frames[chosen];
    avatarMemory = frame.avatarMemory;
    controllerMemory = frame.controllerMemory;
    // The flag is set in the stored block itself, so a copy the caller takes afterwards carries
    // it.
    if (controllerMemory != nullptr)
        for (uint32_t i = 0; i < controllerMemory->m_StateMachineCount; i++)
            controllerMemory->m_StateMachineMemory[i]->m_ResetPlayableGraph = true;
    return frame.time;
}
