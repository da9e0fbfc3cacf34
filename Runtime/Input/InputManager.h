#pragma once
// The input manager: the game's configured axes and the per-frame state of
// keys, mouse and joystick buttons, joystick axes, mouse movement, typed text
// and the quit request. Class 13, manager-context slot 1.
//
// The TV input layer feeds it during the frame (SetKeyState and the direct
// setters); the player loop calls ProcessInput once a frame before scripts
// run and InputEndFrame after rendering. Main thread only, except the quit
// flag, which the host's Quit touches from its own thread: it is atomic,
// stored with release and read with acquire.
//
// Key codes are 0-569 (0 is no key): 1-322 follow SDL 1.2's key symbols,
// 323-329 the mouse buttons, 330-349 a button of any joystick, 350-569 the
// buttons 0-19 of joysticks 1-11. Out-of-range codes and joystick cells read
// as nothing and are never written.
#include <atomic>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_bitset.h"

enum
{
    kKeyCodeCount = 570,
    kMouseButtonKeyBase = 323,
    kAnyJoystickButtonKeyBase = 330,
    kJoystickButtonKeyBase = 350,
    kJoystickButtonsPerJoystick = 20,
    kMaxJoysticks = 11,
    kJoystickAxisCount = 28,
};

class InputManager;

class InputAxis
{
public:
    DECLARE_SERIALIZE(InputAxis)
    enum AxisType { kKeyOrMouseButton = 0, kMouseMovement = 1, kJoystickAxis = 2 };

    InputAxis();
    explicit InputAxis(const char* name);
    virtual ~InputAxis() {}

    // One frame's step over the manager's key, mouse and joystick state.
    virtual void Update(const InputManager& input, float deltaTime);

    void MakeAnalogKey(int positive, int negative, int altPositive, int altNegative);
    void MakeButton(int positive, int altPositive);
    void MakeMouse(int axis);
    void MakeJoystick(int axis);

    const KorviStr& GetName() const { return m_Name; }
    void SetName(const char* name);
    uint32_t GetNameHash() const { return m_NameHash; }
    bool HasName(const char* name, uint32_t hash) const { return m_NameHash == hash && m_Name == name; }
    std::string GetDescriptiveName(bool negative) const;

    float GetValue() const { return m_Value; }
    float GetValueRaw() const { return m_RawValue; }
    void ResetValue() { m_Value = 0.0f; m_RawValue = 0.0f; }

    KorviStr m_Name;
    KorviStr m_DescriptiveName;
    KorviStr m_DescriptiveNegativeName;
    int m_PositiveKey;
    int m_NegativeKey;
    int m_AltPositiveKey;
    int m_AltNegativeKey;
    int m_JoyNum;
    int m_Type;
    int m_Axis;
    float m_Gravity;
    float m_Dead;
    float m_Sensitivity;
    bool m_Snap;
    bool m_Invert;

private:
    uint32_t m_NameHash;
    float m_Value;
    float m_RawValue;
};

class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager, 13, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    enum IMECompositionMode { kIMEAuto = 0, kIMEOn = 1, kIMEOff = 2 };

    InputManager(const MemLabelId& label, ObjectCreationMode mode);
    ~InputManager() override {}

    void Reset() override;
    void CheckConsistency() override;

    static void InitializeClass();
    static void CleanupClass();

    bool ShouldQuit() const { return m_ShouldQuit.load(std::memory_order_acquire); }
    void QuitApplication() { m_ShouldQuit.store(true, std::memory_order_release); }
    void CancelQuitApplication() { m_ShouldQuit.store(false, std::memory_order_release); }

    // Keys.
    void SetKeyState(int key, bool down);
    bool GetKey(int key) const;
    bool GetKeyDown(int key) const { return TestBit(m_KeysDownThisFrame, key); }
    bool GetKeyUp(int key) const { return TestBit(m_KeysUpThisFrame, key); }
    bool GetAnyKey() const;
    bool GetAnyKeyThisFrame() const;
    bool ConfigureButton(int* key) const;

    // Axes and buttons by name.
    float GetAxis(const char* name) const;
    float GetAxisRaw(const char* name) const;
    bool GetButton(const char* name) const;
    bool GetButtonDown(const char* name) const;
    bool GetButtonUp(const char* name) const;
    bool HasAxisOrButton(const char* name) const;

    // Joystick table: row 0 is the merge of all joysticks, rows 1-11 one each.
    float GetJoystickPosition(int joystick, int axis) const;
    void SetJoystickPosition(int joystick, int axis, float value);

    // Mouse.
    void SetMouseDelta(float x, float y) { m_MouseDelta[0] = x; m_MouseDelta[1] = y; }
    void AddMouseDelta(float x, float y) { m_MouseDelta[0] += x; m_MouseDelta[1] += y; }
    float GetMouseDelta(int axis) const { return axis == 0 ? m_MouseDelta[0] : m_MouseDelta[1]; }
    void SetScrollDelta(float horizontal, float vertical) { m_ScrollDelta[0] = horizontal; m_ScrollDelta[1] = vertical; }
    float GetScrollDelta(int axis) const { return axis == 0 ? m_ScrollDelta[0] : m_ScrollDelta[1]; }
    void SetMousePosition(float x, float y) { m_MousePosition[0] = x; m_MousePosition[1] = y; }
    float GetMousePosition(int axis) const { return axis == 0 ? m_MousePosition[0] : m_MousePosition[1]; }

    // Text.
    void AddInputCharacter(char c) { m_InputString.push_back(c); }
    const std::string& GetInputString() const { return m_InputString; }
    void SetCompositionString(const std::string& text) { m_CompositionString = text; }
    const std::string& GetCompositionString() const { return m_CompositionString; }
    void SetCompositionCursorPos(float x, float y) { m_CompositionCursorPos[0] = x; m_CompositionCursorPos[1] = y; }
    Vector2f GetCompositionCursorPos() const { return Vector2f(m_CompositionCursorPos[0], m_CompositionCursorPos[1]); }
    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool on) { m_TextFieldInput = on; }
    bool GetEatKeyPressOnTextFieldFocus() const { return m_EatKeyPressOnTextFieldFocus; }
    void SetEatKeyPressOnTextFieldFocus(bool on) { m_EatKeyPressOnTextFieldFocus = on; }
    int GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int mode) { m_IMECompositionMode = mode; }
    bool GetEnableIMEComposition() const;
    bool GetIMEIsSelected() const { return m_IMEIsSelected; }
    void SetIMEIsSelected(bool on) { m_IMEIsSelected = on; }
    bool GetSimulateMouseWithTouches() const { return m_SimulateMouseWithTouches; }
    void SetSimulateMouseWithTouches(bool on) { m_SimulateMouseWithTouches = on; }

    // Frame steps.
    void ProcessInput();
    void UpdateAxes();
    void InputEndFrame();
    void ResetInputAxes();

    void MakeDefault();
    void AddGUIAxes();
    std::vector<InputAxis>& GetAxes() { return m_Axes; }

    static std::string KeyToString(int key);
    static int StringToKey(const std::string& name);
    static std::string GetJoystickButtonName(int joystick, int button);
    static int JoystickButtonToKey(int joystick, int button) { return StringToKey(GetJoystickButtonName(joystick, button)); }
    static int NormalizeInputCharacter(int c);

private:
    static bool TestBit(const dynamic_bitset& bits, int key) { return key >= 0 && key < kKeyCodeCount && bits.test_(key); }
    static bool AnyBit(const dynamic_bitset& bits);
    void ClearFrameKeys();

    std::vector<InputAxis> m_Axes;
    dynamic_bitset m_CurrentKeyState;
    dynamic_bitset m_KeysDownThisFrame;
    dynamic_bitset m_KeysUpThisFrame;
    float m_MouseDelta[2];
    float m_ScrollDelta[2];
    float m_MousePosition[2];
    float m_JoystickPos[kMaxJoysticks + 1][kJoystickAxisCount];
    std::string m_InputString;
    std::string m_CompositionString;
    float m_CompositionCursorPos[2];
    bool m_TextFieldInput;
    bool m_EatKeyPressOnTextFieldFocus;
    int m_IMECompositionMode;
    bool m_IMEIsSelected;
    std::atomic<bool> m_ShouldQuit;
    bool m_SimulateMouseWithTouches;
};

InputManager& GetInputManager();
InputManager* GetInputManagerPtr();
