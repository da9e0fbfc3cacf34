#pragma once
// One GUI input event as the TV input layer queues it and the immediate-mode
// GUI reads it. The command name is owned: copies duplicate it and the
// destructor frees it; null means none.
#include <cstdint>
#include <string>
#include "Runtime/Math/Vector2.h"

class InputEvent
{
public:
    enum Type
    {
        kMouseDown = 0, kMouseUp, kMouseMove, kMouseDrag, kKeyDown, kKeyUp, kScrollWheel, kRepaint, kLayout,
        kDragUpdated, kDragPerform, kIgnore, kUsed, kValidateCommand, kExecuteCommand, kContextClick,
        kTypeCount
    };
    enum Modifiers
    {
        kShift = 1, kControl = 2, kAlt = 4, kCommand = 8, kNumeric = 0x10, kCapsLock = 0x20, kFunctionKey = 0x40,
    };

    InputEvent() : commandName(nullptr) { Init(0); }
    InputEvent(const InputEvent& other);
    InputEvent& operator=(const InputEvent& other);
    ~InputEvent();

    // Type kIgnore, everything else zero or null, the display stored.
    void Init(int displayIndex);
    static InputEvent CommandStringEvent(const char* name, bool execute);
    // What Debug prints, without printing it.
    std::string DebugText() const;
    void Debug() const;

    const char* GetCommandName() const { return commandName; }
    void SetCommandName(const char* name);

    int type;
    Vector2f mousePosition;
    Vector2f delta;
    int button;
    int modifiers;
    float pressure;
    int clickCount;
    uint16_t character;
    uint16_t keycode;
    int displayIndex;

private:
    char* commandName;
};

// Key events as the GUI expects them: no character with control held, keypad
// keys without and editing, arrow and function keys with the function-key
// modifier, and carriage return as a line feed.
void SanitizeKeyEvent(InputEvent& event);

// The drag hooks of the platform's input; none on this TV.
class InputInterface
{
public:
    virtual ~InputInterface() {}
    virtual int PerformDrag(InputEvent&) { return 0; }
    virtual int UpdateDrag(InputEvent&) { return 0; }
};
