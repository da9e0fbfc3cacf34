#pragma once
// The input manager as the object model needs it so far: class 13 in
// manager-context slot 1, with the pointer position in screen pixels. The
// key, button and axis state joins here with the input work.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Math/Vector3.h"

class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager, 13, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    InputManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode), m_MousePosition(0, 0, 0) {}
    ~InputManager() override {}

    const Vector3f& GetMousePosition() const { return m_MousePosition; }
    void SetMousePosition(const Vector3f& position) { m_MousePosition = position; }

private:
    Vector3f m_MousePosition;
};

InputManager& GetInputManager();
InputManager* GetInputManagerPtr();
