#pragma once
// Screen-space GUI elements and the camera layer that draws them. A
// GUIElement (class 133, abstract) is placed in viewport units plus a pixel
// inset; a camera whose game object carries an enabled GUILayer (class 92)
// draws, after its render, every registered element on one of its layers,
// lowest local z first, and answers hit tests: which element lies under a
// screen point (the greatest local z wins; layer 2 never takes hits).
//
// Elements register on enable and leave on disable through a delayed set:
// a change reaches the registry at the next layer render, so an element
// enabled since then is neither drawn nor hit yet. A reference whose element
// is gone by then (destroyed before the render applied its removal) is
// skipped, never followed. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/delayed_set.h"

class GUIElement : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUIElement, Behaviour, 133, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUIElement(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~GUIElement() override {}

    virtual void RenderGUIElement(const Rectf& cameraRect) = 0;
    // The draw box in pixels from the camera rectangle's corner, y upwards.
    virtual Rectf GetScreenRect(const Rectf& cameraRect) = 0;

    // Left and bottom edges inside, right and top edges outside.
    bool HitTest(const Vector2f& point, const Rectf& cameraRect);

    void AddToManager() override;
    void RemoveFromManager() override;
};

class GUILayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUILayer, Behaviour, 92, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef delayed_set<PPtr<GUIElement> > GUIElements;
    // Layer 2 is drawn but never takes hits.
    enum { kIgnoreRaycastLayer = 2 };

    GUILayer(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~GUILayer() override {}

    static void InitializeClass();
    static void CleanupClass();

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Applies the pending registrations, then draws for this game object's camera.
    void RenderGUILayer();
    // The element under the screen position, or null (also outside the camera's viewport).
    GUIElement* HitTest(const Vector2f& screenPosition);

    // Exists from class initialisation to class cleanup.
    static GUIElements* ms_GUIElements;
};

// Ascending local z of the elements' transforms (unstable).
void SortGUIByDepth(GUIElement** elements, size_t count);
