/*
 * Manages the owned command name of an input event, normalises key events and renders an event as
 * text. Construction, assignment, Init and SetCommandName all keep commandName either null or a
 * private malloc block, which is what lets the destructor free it unconditionally.
 * SanitizeKeyEvent edits an event in place, while DebugText only reads one and Debug prints its
 * result.
 */
#include "Runtime/Misc/InputEvent.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Indexed by InputEvent::Type, so the order must follow the enum.
    const char* const kTypeNames[InputEvent::kTypeCount] = {
        "mouseDown", "mouseUp", "mouseMove", "mouseDrag", "keyDown", "keyUp", "scrollWheel", "repaint", "layout",
        "dragUpdated", "dragPerform", "ignore", "used", "validateCommand", "executeCommand", "contextClick",
    };

    // The result must be released with free; null stays null, and the extra byte carries the
    // terminator.
    char* CopyName(const char* name)
    {
        if (name == nullptr)
            return nullptr;
        const size_t length = strlen(name);
        char* copy = static_cast<char*>(malloc(length + 1));
        memcpy(copy, name, length + 1);
        return copy;
    }

    void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Append(std::string& text, const char* format, ...)
    {
        // A single append is cut to 255 characters.
        char buffer[256];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        text += buffer;
    }
}

// The pointer must be null before the assignment, which frees the old name through SetCommandName.
InputEvent::InputEvent(const InputEvent& other) : commandName(nullptr)
{
    *this = other;
}

InputEvent& InputEvent::operator=(const InputEvent& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    mousePosition = other.mousePosition;
    delta = other.delta;
    button = other.button;
    modifiers = other.modifiers;
    pressure = other.pressure;
    clickCount = other.clickCount;
    character = other.character;
    keycode = other.keycode;
    displayIndex = other.displayIndex;
    SetCommandName(other.commandName);
    return *this;
}

InputEvent::~InputEvent()
{
    free(commandName);
}

void InputEvent::SetCommandName(const char* name)
{
    // Copying before freeing lets the caller pass this event's own current name.
    char* copy = CopyName(name);
    free(commandName);
    commandName = copy;
}

void InputEvent::Init(int display)
{
    type = kIgnore;
    mousePosition = Vector2f(0.0f, 0.0f);
    delta = Vector2f(0.0f, 0.0f);
    button = 0;
    modifiers = 0;
    pressure = 0.0f;
    clickCount = 0;
    character = 0;
    keycode = 0;
    displayIndex = display;
    // Reads the old pointer, so the constructor has to null it before calling Init.
    free(commandName);
    commandName = nullptr;
}

InputEvent InputEvent::CommandStringEvent(const char* name, bool execute)
{
    InputEvent event;
    event.type = execute ? kExecuteCommand : kValidateCommand;
    event.SetCommandName(name);
    return event;
}

void SanitizeKeyEvent(InputEvent& event)
{
    if (event.modifiers & InputEvent::kControl)
        event.character = 0;
    const int key = event.keycode;
    // Key 271 with character 13 loses the function-key modifier here, skips the next block and
    // ends with character 10.
    if (key >= 256 && key <= 272)
        event.modifiers &= ~InputEvent::kFunctionKey;
    if (key == 8 || key == 127 || (key >= 273 && key <= 276) || (key >= 278 && key <= 296))
    {
        event.modifiers |= InputEvent::kFunctionKey;
        event.character = 0;
    }
    // Runs last, so a carriage return already cleared by control stays 0.
    if (event.character == 13)
        event.character = 10;
}

std::string InputEvent::DebugText() const
{
    std::string text;
    // The type is a plain public int, so it is range-checked before indexing the table.
    Append(text, "Event: %s for display %d\n", type >= 0 && type < kTypeCount ? kTypeNames[type] : "<unknown>", displayIndex);
    // Both range tests rely on enum order: 0 to 3 are mouse events, 4 to 6 the keys and the scroll
    // wheel.
    if (type >= kMouseDown && type <= kMouseDrag)
    {
        Append(text, "  Pos (%f, %f) \t   Delta: (%f, %f)\n", mousePosition.x, mousePosition.y, delta.x, delta.y);
        Append(text, "  Button: %d", button);
        Append(text, "  Click count: %d", clickCount);
    }
    else if (type >= kKeyDown && type <= kScrollWheel)
    {
        if (character >= 32 && character <= 127)
            Append(text, "  character: '%c'\n", static_cast<char>(character));
        else
            Append(text, "  character: code %d\n", character);
        Append(text, "  keycode: '%d'\n", keycode);
    }
    text += "  Mod: ";
    static const char* const kModifierNames[] = {"shift ", "ctrl ", "alt ", "cmd ", "num ", "capslock ", "fkey "};
    // Bit n selects name n: modifiers 0x41 give "shift fkey ".
    for (int bit = 0; bit < 7; bit++)
        if (modifiers & (1 << bit))
            text += kModifierNames[bit];
    if ((modifiers & 0x7f) == 0)
        text += "none ";
    text += "\n";
    return text;
}

void InputEvent::Debug() const
{
    // The text goes through "%s" because it may itself contain a percent sign, for example as the
    // typed character.
    printf_console("%s", DebugText().c_str());
}
