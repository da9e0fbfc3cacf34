/*
 * Turns raw device state into the values that scripts read by name. Key, mouse and joystick state
 * is written into the manager, and ProcessInput then merges the joysticks and steps each axis from
 * that state. GetAxis and the button queries look entries up by name, and several entries may
 * share one name. InputEndFrame drops what belongs to a single frame, while held keys and stick
 * positions stay. Keys are stored by name rather than by number, so the name table and its reverse
 * map near the top also define the saved form of an axis.
 */
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/SceneUnloading.h"
#include <cmath>
#include <cstdio>
#include <map>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/FNVHash.h"

namespace
{
    // Stored fields of the axes and the axis vector carry this meta flag.
    const int kInputFieldMetaFlag = 0x800;

    // Presets of the axis kinds.
    const float kAnalogKeySpeed = 3.0f;
    // Fast enough that a button axis jumps to its limit in one ordinary frame: 0.016 s * 1000 is
    // 16, which Update clamps to 1.
    const float kButtonSpeed = 1000.0f;
    const float kMouseSensitivity = 0.1f;
    const float kJoystickDeadZone = 0.19f;
    const float kDefaultDeadZone = 0.001f;

    // The first string's only character is the key code itself, so "\x1b" names code 27.
    const char* const kSpecialNames[][2] = {
        {"\x08", "backspace"}, {"\x09", "tab"}, {"\x0c", "clear"}, {"\x0d", "return"}, {"\x13", "pause"},
        {"\x1b", "escape"}, {"\x20", "space"}, {"\x7f", "delete"},
    };

    // Position decides the code: entry i names code 256 + i, so inserting or removing an entry
    // shifts every later name and changes what stored axes mean.
    const char* const kNamedRange[] = {
        // 256-272
        "[0]", "[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]", "[.]", "[/]", "[*]", "[-]", "[+]",
        "enter", "equals",
        // 273-281
        "up", "down", "right", "left", "insert", "home", "end", "page up", "page down",
        // 282-296
        "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15",
    };
    const int kNamedRangeFirst = 256;

    // Also positional, from code 300. Codes 297-299, between this list and the previous one, have
    // no name.
    const char* const kModifierNames[] = {
        // 300-322
        "numlock", "caps lock", "scroll lock", "right shift", "left shift", "right ctrl", "left ctrl", "right alt",
        "left alt", "right cmd", "left cmd", "left super", "right super", "alt gr", "compose", "help", "print screen",
        "sys req", "break", "menu", "power", "euro", "undo",
    };
    const int kModifierFirst = 300;

    // Maps a code to its name. An empty string means the code has no name; code 0 stays empty, so
    // "no key" is written as an empty string and read back as 0.
    struct KeyNameTable
    {
        std::string names[kKeyCodeCount];
        KeyNameTable()
        {
            for (const auto& special : kSpecialNames)
                names[static_cast<unsigned char>(special[0][0])] = special[1];
            // Printable characters name themselves. Code 37 stays unnamed.
            for (int c = 33; c <= 64; c++)
                if (c != 37)
                    names[c] = std::string(1, static_cast<char>(c));
            // Starts at 91, after the capitals: codes 65-90 have no name, so letters are known by
            // their lower-case form only.
            for (int c = 91; c <= 122; c++)
                names[c] = std::string(1, static_cast<char>(c));
            char buffer[32];
            for (int i = 0; i <= 95; i++)
            {
                snprintf(buffer, sizeof(buffer), "world %d", i);
                names[160 + i] = buffer;
            }
            for (size_t i = 0; i < sizeof(kNamedRange) / sizeof(kNamedRange[0]); i++)
                names[kNamedRangeFirst + i] = kNamedRange[i];
            for (size_t i = 0; i < sizeof(kModifierNames) / sizeof(kModifierNames[0]); i++)
                names[kModifierFirst + i] = kModifierNames[i];
            for (int i = 0; i < 7; i++)
            {
                snprintf(buffer, sizeof(buffer), "mouse %d", i);
                names[kMouseButtonKeyBase + i] = buffer;
            }
            // Fills 330-569, the any-joystick block first and then 20 codes for each of the 11
            // joysticks.
            for (int code = kAnyJoystickButtonKeyBase; code < kKeyCodeCount; code++)
            {
                // Code 371, for example, gives joystick 1 + 21 / 20 = 2 and button 41 % 20 = 1,
                // hence "joystick 2 button 1". One modulus serves both blocks because their bases
                // lie exactly one joystick (20 codes) apart.
                const int joystick = code < kJoystickButtonKeyBase ? 0 : 1 + (code - kJoystickButtonKeyBase) / kJoystickButtonsPerJoystick;
                const int button = (code - kAnyJoystickButtonKeyBase) % kJoystickButtonsPerJoystick;
                names[code] = InputManager::GetJoystickButtonName(joystick, button);
            }
        }
    };

    const KeyNameTable& GetKeyNameTable()
    {
        // Built on the first call and constant afterwards, so references into it stay valid
        // between calls.
        static const KeyNameTable table;
        return table;
    }

    typedef std::map<std::string, int> KeyNameMap;
    // Owned here: InitializeClass allocates it and CleanupClass deletes it. Null outside that
    // span, which sends GetKeyNameMap to its fallback.
    KeyNameMap* s_KeyNameMap = nullptr;

    KeyNameMap* BuildKeyNameMap()
    {
        KeyNameMap* map = new KeyNameMap();
        const KeyNameTable& table = GetKeyNameTable();
        // In code order, so a repeated name maps to its highest code.
        for (int code = 0; code < kKeyCodeCount; code++)
            if (!table.names[code].empty())
                (*map)[table.names[code]] = code;
        return map;
    }

    const KeyNameMap& GetKeyNameMap()
    {
        // Class set-up builds it; code that runs without it (tools, tests)
        // gets it built once on first use.
        if (s_KeyNameMap != nullptr)
            return *s_KeyNameMap;
        // A separate map that is never freed, so CleanupClass cannot invalidate it.
        static const KeyNameMap* const fallback = BuildKeyNameMap();
        return *fallback;
    }

    // Stores a key as its name. Reading an empty or unknown name yields 0, no key; a code without
    // a name is likewise written as an empty string and comes back as 0.
    template<class TransferFunction>
    void TransferKey(TransferFunction& transfer, int& key, const char* name)
    {
        std::string text;
        if (transfer.IsWriting())
            text = InputManager::KeyToString(key);
        transfer.Transfer(text, name, kInputFieldMetaFlag);
        if (transfer.IsReading())
            key = InputManager::StringToKey(text);
    }
}

// ---------------------------------------------------------------- InputAxis

InputAxis::InputAxis()
    : m_PositiveKey(0), m_NegativeKey(0), m_AltPositiveKey(0), m_AltNegativeKey(0), m_JoyNum(0), m_Type(kKeyOrMouseButton),
      m_Axis(0), m_Gravity(0.0f), m_Dead(kDefaultDeadZone), m_Sensitivity(kMouseSensitivity), m_Snap(false), m_Invert(false),
      m_NameHash(FNVHash("")), m_Value(0.0f), m_RawValue(0.0f)
{
}

InputAxis::InputAxis(const char* name) : InputAxis()
{
    SetName(name);
}

// Name and hash must change together: HasName compares the hash first, so an axis whose m_Name is
// assigned directly would no longer be found by its new name.
void InputAxis::SetName(const char* name)
{
    m_Name = name;
    m_NameHash = FNVHash(m_Name.c_str());
}

// Two opposing directions with two keys each. Rise and fall both run at 3 per second, so a full
// press from rest takes a third of a second. Inversion and the dead zone are left as they were.
void InputAxis::MakeAnalogKey(int positive, int negative, int altPositive, int altNegative)
{
    m_PositiveKey = positive;
    m_NegativeKey = negative;
    m_AltPositiveKey = altPositive;
    m_AltNegativeKey = altNegative;
    m_Type = kKeyOrMouseButton;
    m_Sensitivity = kAnalogKeySpeed;
    m_Gravity = kAnalogKeySpeed;
    m_Snap = true;
}

// Clears both negative keys, so the value only moves between 0 and 1.
void InputAxis::MakeButton(int positive, int altPositive)
{
    m_PositiveKey = positive;
    m_AltPositiveKey = altPositive;
    m_NegativeKey = 0;
    m_AltNegativeKey = 0;
    m_Type = kKeyOrMouseButton;
    m_Sensitivity = kButtonSpeed;
    m_Gravity = kButtonSpeed;
    m_Snap = false;
}

// Update reads axis 0 as mouse x, 1 as mouse y, 3 as horizontal scroll and any other number as
// vertical scroll. Keys, gravity, snap and inversion keep their former values.
void InputAxis::MakeMouse(int axis)
{
    m_Type = kMouseMovement;
    m_Axis = axis;
    m_Dead = 0.0f;
    m_Sensitivity = kMouseSensitivity;
}

// m_JoyNum is not touched; its default of 0 selects the merged row of all joysticks. Inversion is
// cleared, so a caller that wants it must set it afterwards, as MakeDefault does.
void InputAxis::MakeJoystick(int axis)
{
    m_Type = kJoystickAxis;
    m_Axis = axis;
    m_Sensitivity = 1.0f;
    m_Dead = kJoystickDeadZone;
    m_Gravity = 0.0f;
    m_Snap = false;
    m_Invert = false;
}

// Label for one direction of the axis. Without descriptive names, "Horizontal" with a negative key
// gives "Horizontal (+)" and "Horizontal (-)", and without one the positive label is plain
// "Horizontal". Only the main negative key is looked at, not the alternative one.
std::string InputAxis::GetDescriptiveName(bool negative) const
{
    if (negative)
    {
        if (!m_DescriptiveNegativeName.empty())
            return m_DescriptiveNegativeName;
        if (!m_DescriptiveName.empty())
            return std::string(m_DescriptiveName) + " (-)";
        return std::string(m_Name) + " (-)";
    }
    const bool hasNegative = m_NegativeKey != 0;
    if (!m_DescriptiveName.empty())
    {
        // The (+) is added only when the other direction has no text of its own to tell the two
        // apart.
        if (hasNegative && m_DescriptiveNegativeName.empty())
            return std::string(m_DescriptiveName) + " (+)";
        return m_DescriptiveName;
    }
    return hasNegative ? std::string(m_Name) + " (+)" : std::string(m_Name);
}

// m_Value is kept as callers see it, already inverted, while the stepping below works on the
// uninverted value. The flip at the top and the one at the bottom therefore belong together;
// without the first, a ramping key axis would change sign every frame. The raw value needs no such
// undo, since each of the three axis types sets it afresh.
void InputAxis::Update(const InputManager& input, float deltaTime)
{
    // Undo last frame's inversion before stepping.
    if (m_Invert)
        m_Value = -m_Value;

    switch (m_Type)
    {
        case kKeyOrMouseButton:
        {
            // GetKey also reports a key pressed and released within this frame, so a short tap
            // still moves the axis.
            const bool positive = input.GetKey(m_PositiveKey) || input.GetKey(m_AltPositiveKey);
            const bool negative = input.GetKey(m_NegativeKey) || input.GetKey(m_AltNegativeKey);
            // With both directions held, none of the branches below runs: the raw value is 0 and
            // m_Value stays where it was.
            m_RawValue = 0.0f;
            if (positive && !negative)
            {
                // Snapping spends this frame on the jump to 0; the climb starts on the next one.
                if (m_Snap && m_Value < 0.0f)
                    m_Value = 0.0f;
                else
                    m_Value += deltaTime * m_Sensitivity;
                // Reached only without snap, when the value is still on the wrong side: gravity
                // then speeds up the return. With both speeds 3 and a 0.02 s frame, -0.4 goes to
                // -0.34 and then to -0.28.
                if (m_Value < 0.0f)
                    m_Value += deltaTime * m_Gravity;
                if (m_Value > 1.0f)
                    m_Value = 1.0f;
                m_RawValue = 1.0f;
            }
            else if (negative && !positive)
            {
                // Mirror image of the positive branch, with -1 as the limit.
                if (m_Snap && m_Value > 0.0f)
                    m_Value = 0.0f;
                else
                    m_Value -= deltaTime * m_Sensitivity;
                if (m_Value > 0.0f)
                    m_Value -= deltaTime * m_Gravity;
                if (m_Value < -1.0f)
                    m_Value = -1.0f;
                m_RawValue = -1.0f;
            }
            else if (!positive && !negative && m_Gravity != 0.0f)
            {
                // Falls back towards 0 without overshooting: a value of 0.05 with a step of 0.06
                // becomes 0, not -0.01. With zero gravity this branch is skipped and the axis
                // keeps its value after release.
                const float step = deltaTime * m_Gravity;
                if (m_Value > 0.0f)
                    m_Value = m_Value > step ? m_Value - step : 0.0f;
                else if (m_Value < 0.0f)
                    m_Value = -m_Value > step ? m_Value + step : 0.0f;
            }
            break;
        }
        case kMouseMovement:
        {
            float delta;
            if (m_Axis == 0)
                delta = input.GetMouseDelta(0);
            else if (m_Axis == 1)
                delta = input.GetMouseDelta(1);
            else if (m_Axis == 3)
                delta = input.GetScrollDelta(0);
            else
                delta = input.GetScrollDelta(1);
            // The delta already covers one frame, so it is neither multiplied by deltaTime nor
            // clamped: a movement of 12 at sensitivity 0.1 gives 1.2.
            m_RawValue = delta;
            m_Value = delta * m_Sensitivity;
            break;
        }
        case kJoystickAxis:
        {
            m_RawValue = input.GetJoystickPosition(m_JoyNum, m_Axis);
            // Sensitivity applies before the dead zone. What lies beyond the dead zone is
            // stretched over the full range so that the value starts from 0 at its edge: with a
            // dead zone of 0.19, 0.595 becomes 0.405 / 0.81 = 0.5.
            const float v = m_RawValue * m_Sensitivity;
            if (v > 1.0f)
                m_Value = 1.0f;
            else if (v < -1.0f)
                m_Value = -1.0f;
            else if (v > -m_Dead && v < m_Dead)
                m_Value = 0.0f;
            // The end of the travel is the end of the range whatever the dead
            // zone, also one that covers the whole travel (0 / 0 otherwise).
            else if (v >= 1.0f)
                m_Value = 1.0f;
            else if (v <= -1.0f)
                m_Value = -1.0f;
            else if (v > 0.0f)
                m_Value = (v - m_Dead) / (1.0f - m_Dead);
            else
                m_Value = -((-v - m_Dead) / (1.0f - m_Dead));
            break;
        }
        default:
            break;
    }

    if (m_Invert)
    {
        m_Value = -m_Value;
        m_RawValue = -m_RawValue;
    }
}

// Names and order of these calls describe the stored form; changing either affects data already
// saved. The current value and raw value are not stored.
template<class TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(m_Name, "m_Name");
    // The hash is not stored, so it has to be rebuilt from the name just read, or lookups by name
    // would miss the axis.
    if (transfer.IsReading())
        m_NameHash = FNVHash(m_Name.c_str());
    transfer.Transfer(m_DescriptiveName, "descriptiveName");
    transfer.Transfer(m_DescriptiveNegativeName, "descriptiveNegativeName");
    TransferKey(transfer, m_NegativeKey, "negativeButton");
    TransferKey(transfer, m_PositiveKey, "positiveButton");
    TransferKey(transfer, m_AltNegativeKey, "altNegativeButton");
    TransferKey(transfer, m_AltPositiveKey, "altPositiveButton");
    transfer.Transfer(m_Gravity, "gravity");
    transfer.Transfer(m_Dead, "dead");
    transfer.Transfer(m_Sensitivity, "sensitivity", kInputFieldMetaFlag);
    transfer.Transfer(m_Snap, "snap");
    transfer.Transfer(m_Invert, "invert");
    transfer.Align();
    transfer.Transfer(m_Type, "type", kInputFieldMetaFlag);
    transfer.Transfer(m_Axis, "axis");
    transfer.Transfer(m_JoyNum, "joyNum");
}

// ------------------------------------------------------------- InputManager

InputManager::InputManager(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_CurrentKeyState(kKeyCodeCount, label), m_KeysDownThisFrame(kKeyCodeCount, label),
      m_KeysUpThisFrame(kKeyCodeCount, label), m_TextFieldInput(false), m_EatKeyPressOnTextFieldFocus(true),
      m_IMECompositionMode(kIMEAuto), m_IMEIsSelected(false), m_ShouldQuit(false), m_SimulateMouseWithTouches(true)
{
    // The arrays are absent from the initialiser list and would otherwise hold indeterminate
    // values.
    m_MouseDelta[0] = m_MouseDelta[1] = 0.0f;
    m_ScrollDelta[0] = m_ScrollDelta[1] = 0.0f;
    m_MousePosition[0] = m_MousePosition[1] = 0.0f;
    m_CompositionCursorPos[0] = m_CompositionCursorPos[1] = 0.0f;
    for (auto& row : m_JoystickPos)
        for (float& cell : row)
            cell = 0.0f;
    MakeDefault();
}

namespace
{
    void ResetInputAxesOfTheManager()
    {
        // Does nothing when there is no manager, since the scene-load hook is registered for the
        // class rather than for one instance.
        if (InputManager* input = GetInputManagerPtr())
            input->ResetInputAxes();
    }
}

// The null check lets a repeated call keep the existing map instead of leaking it.
void InputManager::InitializeClass()
{
    if (s_KeyNameMap == nullptr)
        s_KeyNameMap = BuildKeyNameMap();
    SetSceneLoadInputReset(&ResetInputAxesOfTheManager);
}

// Nulling the pointer matters as much as the delete: later lookups then use the fallback rather
// than freed memory, and InitializeClass can build the map again.
void InputManager::CleanupClass()
{
    SetSceneLoadInputReset(nullptr);
    delete s_KeyNameMap;
    s_KeyNameMap = nullptr;
}

void InputManager::Reset()
{
    Super::Reset();
    // MakeDefault appends, so the old axes must go first or each reset would add another set.
    m_Axes.clear();
    m_CompositionString.clear();
    MakeDefault();
}

void InputManager::CheckConsistency()
{
    Super::CheckConsistency();
    // Axis values, keys, stick positions and deltas all start from rest; the axis settings are
    // untouched.
    ResetInputAxes();
}

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Axes, "m_Axes", kInputFieldMetaFlag);
    // Managers stored before the GUI axes existed get them.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
        AddGUIAxes();
}

IMPLEMENT_OBJECT_SERIALIZE(InputManager)

// Tests and tools store the manager as the root of their own streams.
template void InputManager::Transfer(StreamedBinaryWrite<false>&);
template void InputManager::Transfer(ProxyTransfer&);

// Records edges as well as state. An edge is set only on a real change, so repeated "down" reports
// of a held key do not count as new presses. A press and release in one frame leaves both edge
// bits set and the key not held.
void InputManager::SetKeyState(int key, bool down)
{
    if (key < 0 || key >= kKeyCodeCount)
        return;
    // Read before the state is written below; it is what tells a change from a repeat.
    const bool held = m_CurrentKeyState.test_(key);
    if (down)
    {
        if (!held)
            m_KeysDownThisFrame.set_(key);
        m_CurrentKeyState.set_(key);
    }
    else
    {
        if (held)
            m_KeysUpThisFrame.set_(key);
        m_CurrentKeyState.reset_(key);
    }
}

// Includes this frame's presses so that a tap shorter than a frame is not lost. In such a frame
// GetKey and GetKeyUp are both true.
bool InputManager::GetKey(int key) const
{
    return TestBit(m_CurrentKeyState, key) || TestBit(m_KeysDownThisFrame, key);
}

// Tests whole blocks instead of single keys, which relies on the bits past the last key code being
// zero.
bool InputManager::AnyBit(const dynamic_bitset& bits)
{
    for (size_t i = 0; i < bits.num_blocks(); i++)
        if (bits.blocks()[i] != 0)
            return true;
    return false;
}

// Mouse and joystick buttons are key codes too, so they count here.
bool InputManager::GetAnyKey() const
{
    return AnyBit(m_CurrentKeyState) || AnyBit(m_KeysDownThisFrame);
}

bool InputManager::GetAnyKeyThisFrame() const
{
    return AnyBit(m_KeysDownThisFrame);
}

// Finds the lowest code pressed this frame, for binding a control. On false, *key is left
// untouched.
bool InputManager::ConfigureButton(int* key) const
{
    // The any-joystick buttons are skipped: a configured key names one joystick.
    for (int code = 0; code < kKeyCodeCount; code++)
    {
        // Moves on within the same pass, so code 350 itself is still tested before the loop
        // increments.
        if (code == kAnyJoystickButtonKeyBase)
            code = kJoystickButtonKeyBase;
        if (m_KeysDownThisFrame.test_(code))
        {
            *key = code;
            return true;
        }
    }
    return false;
}

// Among entries of the same name the greatest magnitude wins with its sign: keys at -0.4 and a
// stick at 0.3 give -0.4. The first entry wins a tie, and an unknown name gives 0.
float InputManager::GetAxis(const char* name) const
{
    const uint32_t hash = FNVHash(name);
    float best = 0.0f;
    for (const InputAxis& axis : m_Axes)
        if (axis.HasName(name, hash) && std::fabs(axis.GetValue()) > std::fabs(best))
            best = axis.GetValue();
    return best;
}

float InputManager::GetAxisRaw(const char* name) const
{
    const uint32_t hash = FNVHash(name);
    float best = 0.0f;
    for (const InputAxis& axis : m_Axes)
    {
        if (!axis.HasName(name, hash))
            continue;
        // Only key axes have an unsmoothed reading here, -1, 0 or 1. Mouse and joystick axes
        // return their processed value, with sensitivity and, for joysticks, the dead zone
        // applied.
        const float value = axis.m_Type == InputAxis::kKeyOrMouseButton ? axis.GetValueRaw() : axis.GetValue();
        if (std::fabs(value) > std::fabs(best))
            best = value;
    }
    return best;
}

// Looks at the keys, not at the axis value, so it turns false without waiting for gravity to bring
// the axis back to 0. The negative keys count as well, and entries of every axis type are
// considered.
bool InputManager::GetButton(const char* name) const
{
    const uint32_t hash = FNVHash(name);
    for (const InputAxis& axis : m_Axes)
        if (axis.HasName(name, hash) && (GetKey(axis.m_PositiveKey) || GetKey(axis.m_NegativeKey) ||
                                         GetKey(axis.m_AltPositiveKey) || GetKey(axis.m_AltNegativeKey)))
            return true;
    return false;
}

// Each key counts by itself: pressing the alternative key while the main one is held reports
// another press. Only key axes take part.
bool InputManager::GetButtonDown(const char* name) const
{
    const uint32_t hash = FNVHash(name);
    for (const InputAxis& axis : m_Axes)
        if (axis.m_Type == InputAxis::kKeyOrMouseButton && axis.HasName(name, hash) &&
            (GetKeyDown(axis.m_PositiveKey) || GetKeyDown(axis.m_NegativeKey) || GetKeyDown(axis.m_AltPositiveKey) ||
             GetKeyDown(axis.m_AltNegativeKey)))
            return true;
    return false;
}

// True as soon as one of the keys is released, even if another keeps GetButton true.
bool InputManager::GetButtonUp(const char* name) const
{
    const uint32_t hash = FNVHash(name);
    for (const InputAxis& axis : m_Axes)
        if (axis.m_Type == InputAxis::kKeyOrMouseButton && axis.HasName(name, hash) &&
            (GetKeyUp(axis.m_PositiveKey) || GetKeyUp(axis.m_NegativeKey) || GetKeyUp(axis.m_AltPositiveKey) ||
             GetKeyUp(axis.m_AltNegativeKey)))
            return true;
    return false;
}

// Tells an unknown name from an axis at rest, which GetAxis both reports as 0.
bool InputManager::HasAxisOrButton(const char* name) const
{
    const uint32_t hash = FNVHash(name);
    for (const InputAxis& axis : m_Axes)
        if (axis.HasName(name, hash))
            return true;
    return false;
}

float InputManager::GetJoystickPosition(int joystick, int axis) const
{
    // Joystick 11 is valid: row 0 is the merged row, so the table has kMaxJoysticks + 1 rows.
    if (joystick < 0 || joystick > kMaxJoysticks || axis < 0 || axis >= kJoystickAxisCount)
        return 0.0f;
    return m_JoystickPos[joystick][axis];
}

// A value written to row 0 lasts only until the next ProcessInput, which rebuilds that row from
// the others.
void InputManager::SetJoystickPosition(int joystick, int axis, float value)
{
    if (joystick < 0 || joystick > kMaxJoysticks || axis < 0 || axis >= kJoystickAxisCount)
        return;
    m_JoystickPos[joystick][axis] = value;
}

void InputManager::ProcessInput()
{
    // Row 0 holds, per axis, the value of greatest magnitude over all
    // joysticks; the first joystick wins a tie.
    for (float& cell : m_JoystickPos[0])
        cell = 0.0f;
    // With joystick 1 at 0.2 and joystick 3 at -0.7, row 0 gets -0.7. The merge has to finish
    // before UpdateAxes, because axes with m_JoyNum 0 read this row.
    for (int joystick = 1; joystick <= kMaxJoysticks; joystick++)
        for (int axis = 0; axis < kJoystickAxisCount; axis++)
            if (std::fabs(m_JoystickPos[joystick][axis]) > std::fabs(m_JoystickPos[0][axis]))
                m_JoystickPos[0][axis] = m_JoystickPos[joystick][axis];
    UpdateAxes();
}

// Every call advances the key axes by a full deltaTime, so a second call in a frame would move
// them twice.
void InputManager::UpdateAxes()
{
    TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the key axes do not ramp, but raw values, mouse and joystick axes
    // still update.
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
    for (InputAxis& axis : m_Axes)
        axis.Update(*this, deltaTime);
}

void InputManager::ClearFrameKeys()
{
    // Shrinking to nothing and growing again brings every bit back as zero; resizing to the same
    // size would keep the old bits.
    m_KeysDownThisFrame.resize(0);
    m_KeysDownThisFrame.resize(kKeyCodeCount);
    m_KeysUpThisFrame.resize(0);
    m_KeysUpThisFrame.resize(kKeyCodeCount);
}

// Held keys, stick positions, mouse position and axis values carry over to the next frame.
// Anything that reads edges, deltas or typed text must run before this.
void InputManager::InputEndFrame()
{
    ClearFrameKeys();
    m_MouseDelta[0] = m_MouseDelta[1] = 0.0f;
    m_ScrollDelta[0] = m_ScrollDelta[1] = 0.0f;
    m_InputString.clear();
}

// Forgets held keys too, without reporting a release. A key still physically down reads as up
// until the next SetKeyState reports it, which then counts as a new press. Typed text and the
// mouse position are kept.
void InputManager::ResetInputAxes()
{
    for (InputAxis& axis : m_Axes)
        axis.ResetValue();
    ClearFrameKeys();
    m_CurrentKeyState.resize(0);
    m_CurrentKeyState.resize(kKeyCodeCount);
    for (auto& row : m_JoystickPos)
        for (float& cell : row)
            cell = 0.0f;
    m_MouseDelta[0] = m_MouseDelta[1] = 0.0f;
    m_ScrollDelta[0] = m_ScrollDelta[1] = 0.0f;
}

// In automatic mode composition follows text field focus; any mode other than automatic or on
// counts as off.
bool InputManager::GetEnableIMEComposition() const
{
    if (m_IMECompositionMode == kIMEAuto)
        return m_TextFieldInput;
    return m_IMECompositionMode == kIMEOn;
}

// Appends the default set without clearing the list. Several entries share a name on purpose:
// GetAxis and the button queries combine them, so keyboard and joystick both drive "Horizontal".
void InputManager::MakeDefault()
{
    // The keys are in MakeAnalogKey's order: positive, negative, alternative positive, alternative
    // negative.
    struct AnalogKeys { const char* name; const char* keys[4]; };
    static const AnalogKeys kAnalog[] = {
        {"Horizontal", {"right", "left", "d", "a"}},
        {"Vertical", {"up", "down", "w", "s"}},
    };
    struct Button { const char* name; const char* key; const char* alt; };
    // An empty alternative name becomes code 0, no key.
    static const Button kKeyButtons[] = {
        {"Fire1", "left ctrl", "mouse 0"}, {"Fire2", "left alt", "mouse 1"}, {"Fire3", "left shift", "mouse 2"}, {"Jump", "space", ""},
    };
    static const Button kJoystickButtons[] = {
        {"Fire1", "joystick button 0", ""}, {"Fire2", "joystick button 1", ""}, {"Fire3", "joystick button 2", ""},
        {"Jump", "joystick button 3", ""},
    };

    for (const AnalogKeys& analog : kAnalog)
    {
        InputAxis axis(analog.name);
        axis.MakeAnalogKey(StringToKey(analog.keys[0]), StringToKey(analog.keys[1]), StringToKey(analog.keys[2]),
                           StringToKey(analog.keys[3]));
        m_Axes.push_back(axis);
    }
    for (const Button& button : kKeyButtons)
    {
        InputAxis axis(button.name);
        axis.MakeButton(StringToKey(button.key), StringToKey(button.alt));
        m_Axes.push_back(axis);
    }
    const char* const kMouseAxes[] = {"Mouse X", "Mouse Y", "Mouse ScrollWheel"};
    for (int i = 0; i < 3; i++)
    {
        InputAxis axis(kMouseAxes[i]);
        // The array position is the axis number: 2, the wheel, ends up in Update's vertical scroll
        // branch.
        axis.MakeMouse(i);
        m_Axes.push_back(axis);
    }
    {
        InputAxis horizontal("Horizontal");
        horizontal.MakeJoystick(0);
        m_Axes.push_back(horizontal);
        InputAxis vertical("Vertical");
        vertical.MakeJoystick(1);
        // Must follow MakeJoystick, which clears the flag.
        vertical.m_Invert = true;
        m_Axes.push_back(vertical);
    }
    for (const Button& button : kJoystickButtons)
    {
        InputAxis axis(button.name);
        axis.MakeButton(StringToKey(button.key), 0);
        m_Axes.push_back(axis);
    }
    AddGUIAxes();
}

// "Submit" takes two entries because a button holds only two positive keys and four are wanted.
// Existing entries are not checked, so calling this twice adds duplicates.
void InputManager::AddGUIAxes()
{
    struct Button { const char* name; const char* key; const char* alt; };
    static const Button kGUIButtons[] = {
        {"Submit", "return", "joystick button 0"}, {"Submit", "enter", "space"}, {"Cancel", "escape", "joystick button 1"},
    };
    for (const Button& button : kGUIButtons)
    {
        InputAxis axis(button.name);
        axis.MakeButton(StringToKey(button.key), StringToKey(button.alt));
        m_Axes.push_back(axis);
    }
}

std::string InputManager::KeyToString(int key)
{
    if (key < 0 || key >= kKeyCodeCount)
        return std::string();
    return GetKeyNameTable().names[key];
}

// Exact, case-sensitive match; an empty or unknown name gives 0.
int InputManager::StringToKey(const std::string& name)
{
    if (name.empty())
        return 0;
    const KeyNameMap& map = GetKeyNameMap();
    KeyNameMap::const_iterator found = map.find(name);
    return found != map.end() ? found->second : 0;
}

// Joystick 0 gives the any-joystick form. The numbers are not checked: joystick 12 gets a name
// too, but one that is not in the key table, so JoystickButtonToKey returns 0 for it.
std::string InputManager::GetJoystickButtonName(int joystick, int button)
{
    char buffer[100];
    if (joystick == 0)
        snprintf(buffer, sizeof(buffer), "joystick button %d", button);
    else
        snprintf(buffer, sizeof(buffer), "joystick %d button %d", joystick, button);
    return buffer;
}

// Maps codes 3 and 13 to newline (10) and 127 to backspace (8), so text code has one code to
// handle for each.
int InputManager::NormalizeInputCharacter(int c)
{
    if (c == 3 || c == 13)
        return 10;
    if (c == 127)
        return 8;
    return c;
}

// For callers that know the manager exists; the pointer form below suits code that may run without
// one. Both casts are unchecked and rely on this context slot holding an InputManager.
InputManager& GetInputManager()
{
    return static_cast<InputManager&>(GetManagerFromContext(ManagerContext::kInputManager));
}

InputManager* GetInputManagerPtr()
{
    return static_cast<InputManager*>(GetManagerPtrFromContext(ManagerContext::kInputManager));
}

// Pairs InitializeClass with CleanupClass, so the key name map and the scene-load hook are set up
// and torn down with the class.
void RegisterClass_InputManager()
{
    RegisterInitializeClassCallback(InputManager::GetClassIDStatic(), &InputManager::RegisterClass, &InputManager::InitializeClass,
                                    nullptr, &InputManager::CleanupClass);
}
