#pragma once
// Loads one scene of the built game: on the loading thread it reads the
// scene's shared-assets file (its PreloadData first) and the scene file and
// makes their objects; on the main thread it awakens them, replaces or
// extends the loaded scenes by the loading mode (0 single, 1 additive,
// 2 first scene), and tells scripts. Made and queued only by the scene
// manager (LoadSceneAsyncInto). An operation destroyed before integration
// removes its half-made scene record.
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

class KorviScene;

class LoadSceneOperation : public LoadOperation
{
public:
    LoadSceneOperation(KorviScene& scene, const core::string& sceneFilePath, int loadingMode, bool mustCompleteNextFrame);

    void Perform() override;
    bool IntegrateTimeSliced(int budgetMilliseconds) override;
    void IntegrateMainThread() override;
    bool MustCompleteNextFrame() override { return m_MustCompleteNextFrame; }
    bool GetAllowSceneActivation() override { return m_AllowSceneActivation; }
    void SetAllowSceneActivation(bool allow) override { m_AllowSceneActivation = allow; }

    // Clears the awake queue and frees the time-sliced queue's buffers.
    void CleanupMemory();
    int GetLoadingMode() const { return m_LoadingMode; }
    // Objects awakened together at integration (the last load's count).
    int GetAwakenedObjectCount() const { return m_AwakenedObjectCount; }

private:
    ~LoadSceneOperation() override;
    void UnloadStreams();
    void CompleteAwakeSequence();
    void CompletePreloadManagerLoadScene();
    void PostLoadSceneAdditive();
    void PlayerLoadSceneFromThread();
    void CompleteLoadFirstScene();

    KorviScene* m_Scene;
    core::string m_SceneFilePath;
    core::string m_SharedAssetsPath;
    AwakeFromLoadQueue m_AwakeQueue;
    int m_LoadingMode;
    bool m_AllowSceneActivation = true;
    bool m_TimeSlicedPartFinished = false;
    bool m_MustCompleteNextFrame;
    int m_AwakenedObjectCount = 0;
};
