#pragma once
// What the object model needs of scenes: each scene keeps the list of its
// root transforms, and the scene manager knows the active scene and the
// scenes whose loaded objects are being integrated. Scene loading itself
// builds on this. Main thread only.
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Transform;

class KorviScene
{
public:
    typedef List<ListNode<Transform> > RootList;

    KorviScene();
    ~KorviScene();

    // Appends the transform when it is in no root list; records the scene in it.
    static void AddRootToScene(KorviScene& scene, Transform& transform);
    // Unlinks the transform from its root list, if any, and clears its scene.
    static void RemoveRootFromScene(Transform& transform, bool flag);

    RootList& GetRoots() { return m_Roots; }

private:
    RootList m_Roots;
};

class RuntimeSceneManager
{
public:
    KorviScene* GetActiveScene() const { return m_ActiveScene; }
    void SetActiveScene(KorviScene* scene) { m_ActiveScene = scene; }

    // A scene is on the integration list while its loaded objects are
    // integrated on the main thread; the last entry is the current one.
    void BeginIntegrateMainThread(KorviScene* scene) { m_IntegratingScenes.push_back(scene); }
    void EndIntegrateMainThread();
    KorviScene* GetIntegratingScene() const { return m_IntegratingScenes.empty() ? nullptr : m_IntegratingScenes.back(); }

private:
    KorviScene* m_ActiveScene = nullptr;
    dynamic_array<KorviScene*> m_IntegratingScenes;
};

RuntimeSceneManager& GetSceneManager();
