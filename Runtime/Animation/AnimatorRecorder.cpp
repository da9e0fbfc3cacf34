// The animator's recorder: modes, recording a frame per second pass, and
// restoring a recorded frame over the live avatar and controller memories.
// Misuse in the wrong mode changes nothing; the animator's warnings reach no
// log in this player, so those cases simply return.
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/memory/InPlaceAllocator.h"

using namespace anivora;
using namespace anivora::animation;

namespace
{
    ControllerMemory* OwnControllerMemory(AnimatorControllerPlayable* playable)
    {
        return playable != nullptr && playable->IsInitialized() ? playable->GetMemory().memory : nullptr;
    }
}

void Animator::SyncControllerPlaybackFlag()
{
    if (ControllerMemory* memory = OwnControllerMemory(m_OwnControllerPlayable))
        memory->m_InPlayback = IsPlayingBack();
}

void Animator::SetSpeed(float speed)
{
    // Offline, a negative speed would run the controller backwards with no
    // recording to run through: it becomes 0.
    if (m_RecorderMode == kRecorderOffline && !(speed > 0.0F))
        speed = 0.0F;
    m_Speed = speed;
    if (ControllerMemory* memory = OwnControllerMemory(m_OwnControllerPlayable))
    {
        memory->m_InPlayback = IsAutoPlayingBack() || m_RecorderMode == kRecorderPlayback;
        if (m_OwnControllerPlayable->GetMemory().input != nullptr)
            m_OwnControllerPlayable->GetMemory().input->m_Speed = m_Speed;
    }
}

void Animator::StartRecording(int frameCount)
{
    if (!m_AvatarDataSet.initialized)
        return;  // "Can't call StartRecording on inactive object"
    PrepareForPlayback();
    if (m_RecorderMode == kRecorderPlayback)
        return;  // "Can't call StartRecording while in playback mode. You must call StopPlayback."
    m_AvatarPlayback.Init(frameCount);
    m_RecorderMode = kRecorderRecord;
    SyncControllerPlaybackFlag();
}

void Animator::StopRecording()
{
    // Auto playback ends with the recording: a speed left negative would
    // keep the controller frozen while offline.
    m_RecorderMode = kRecorderOffline;
    if (m_Speed < 0.0F)
        m_Speed = 0.0F;
    SyncControllerPlaybackFlag();
    if (m_OwnControllerPlayable != nullptr && m_OwnControllerPlayable->IsInitialized() && m_OwnControllerPlayable->GetMemory().input != nullptr)
        m_OwnControllerPlayable->GetMemory().input->m_Speed = m_Speed;
}

void Animator::StartPlayback()
{
    if (m_RecorderMode == kRecorderRecord)
        return;  // "Can't call StartPlayback while in record mode. You must call StopRecording."
    m_RecorderMode = kRecorderPlayback;
    SyncControllerPlaybackFlag();
}

void Animator::StopPlayback()
{
    m_RecorderMode = kRecorderOffline;
    if (m_Speed < 0.0F)
        m_Speed = 0.0F;
    if (ControllerMemory* memory = OwnControllerMemory(m_OwnControllerPlayable))
    {
        memory->m_InPlayback = false;
        if (m_OwnControllerPlayable->GetMemory().input != nullptr)
            m_OwnControllerPlayable->GetMemory().input->m_Speed = m_Speed;
    }
}

void Animator::SetPlaybackTime(float time)
{
    if (m_RecorderMode != kRecorderPlayback)
        return;  // "Can't call SetPlaybackTime while not in playback mode. You must call StartPlayback before."
    if (!Prepare())
        return;
    SetPlaybackTimeInternal(time);
}

float Animator::GetPlaybackTime() const
{
    if (m_RecorderMode != kRecorderPlayback)
        return -1.0F;  // "Can't call GetPlaybackTime while not in playback mode. You must call StartPlayback before."
    return m_PlaybackTime;
}

void Animator::PrepareForPlayback()
{
    if (m_OwnControllerPlayable == nullptr)
        return;
    AvatarDataSet& set = m_AvatarDataSet;
    if (set.memory != nullptr && set.blobSize == 0)
    {
        uint32_t size = 0;
        AvatarMemory* copy = CopyBlob(*set.memory, m_Allocator, size);
        // Without the copy the live memory stays and playback falls back to
        // replacing it frame by frame.
        if (copy != nullptr)
        {
            DestroyAvatarMemory(set.memory, m_Allocator);
            set.memory = copy;
            set.blobSize = size;
        }
    }
    m_OwnControllerPlayable->PrepareForPlayback(m_Allocator);
}

void Animator::Record(float deltaTime)
{
    if (m_RecorderMode != kRecorderRecord || !(m_Speed >= 0.0F) || !IsInitialized())
        return;
    ControllerMemory* controller = OwnControllerMemory(m_OwnControllerPlayable);
    if (controller == nullptr)
        return;
    m_AvatarPlayback.RecordFrame(deltaTime * m_Speed, m_AvatarDataSet.memory, controller);
}

void Animator::SetPlaybackTimeInternal(float time)
{
    AvatarMemory* avatarFrame = nullptr;
    ControllerMemory* controllerFrame = nullptr;
    const float frameTime = m_AvatarPlayback.PlayFrame(time, avatarFrame, controllerFrame);
    if (avatarFrame == nullptr)
    {
        // "Can't playback from recorder, no recorded data found"
        m_PlaybackDeltaTime = 0.0F;
        m_PlaybackTime = 0.0F;
        return;
    }
    // Before the first frame: "Cannot rewind Animator Recorder anymore. No
    // more recorded data" (auto playback) or "Animator Recorder does not
    // have recorded data at given time"; after the last one the animator
    // goes on from the last frame's state.
    PrepareForPlayback();
    m_PlaybackTime = time;

    AvatarDataSet& set = m_AvatarDataSet;
    AvatarMemory* restored = nullptr;
    uint32_t size = set.blobSize;
    if (set.memory != nullptr && set.blobSize != 0)
    {
        memory::InPlaceAllocator inPlace(set.memory, set.blobSize);
        restored = CopyBlob(*avatarFrame, inPlace, size);
    }
    if (restored == nullptr)
    {
        // The recorded frame is larger than the live block: a new block,
        // made before the old one goes so that a failure keeps the animator
        // on the state it had.
        AvatarMemory* fresh = CopyBlob(*avatarFrame, m_Allocator, size);
        if (fresh == nullptr)
        {
            // "Can't playback from recorder, cannot allocate memory for recorded data."
            m_PlaybackDeltaTime = 0.0F;
            m_PlaybackTime = 0.0F;
            return;
        }
        if (set.memory != nullptr)
        {
            if (set.blobSize != 0)
                m_Allocator.Deallocate(set.memory);
            else
                DestroyAvatarMemory(set.memory, m_Allocator);
        }
        set.memory = fresh;
        set.blobSize = size;
        restored = fresh;
    }
    m_PlaybackDeltaTime = time - frameTime;
    if (controllerFrame != nullptr && m_OwnControllerPlayable != nullptr && m_OwnControllerPlayable->IsInitialized())
        m_OwnControllerPlayable->SetRecorderData(*controllerFrame, m_Allocator);
}
