#pragma once
// The input manager as the player host needs it so far: the quit flag a
// script's quit request, the remote's exit keys and the host's Quit set, the
// per-frame input steps and the text-field state. Class 13, manager-context
// slot 1. The key, button and axis state joins here with the input work.
//
// The quit flag is the one member other threads touch (the host's Quit):
// it is atomic, stored with release and read with acquire.
#include <atomic>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager, 13, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    InputManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode), m_ShouldQuit(false) {}
    ~InputManager() override {}

    bool ShouldQuit() const { return m_ShouldQuit.load(std::memory_order_acquire); }
    void QuitApplication() { m_ShouldQuit.store(true, std::memory_order_release); }
    void CancelQuitApplication() { m_ShouldQuit.store(false, std::memory_order_release); }

    void ProcessInput() {}
    void InputEndFrame() {}
    bool GetTextFieldInput() const { return false; }
    void ResetInputAxes() {}

    const Vector3f& GetMousePosition() const { return m_MousePosition; }
    void SetMousePosition(const Vector3f& position) { m_MousePosition = position; }

private:
    std::atomic<bool> m_ShouldQuit;
    Vector3f m_MousePosition = Vector3f(0.0F, 0.0F, 0.0F);
};

InputManager& GetInputManager();
InputManager* GetInputManagerPtr();
