#pragma once
// The bodies of the immediate-mode GUI's native script calls (rows:
// artifacts/generated/common/modules/IMGUIBindings.table): the event
// wrapper, the GUI state's fields, styles drawing and measuring, windows,
// the clip stack and the utility calls. Every body runs on the main thread
// (the generated thunk checks it) unless its row says otherwise, takes the
// current display's GUI state, and records script exceptions instead of
// raising them.
//
// Indices from scripts are checked: a style state index outside 0..7 or an
// offset index outside 0..3 raises an out-of-range exception, a null
// address an argument exception. Events made by scripts (Init, InitCopy)
// are owned and freed by Cleanup; an event handed over by pointer (InitPtr)
// is borrowed and never freed by the wrapper.
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class Material;
class Texture;

// The argument records of the two style draws, as managed code lays them
// out (the native style's pointer first). Sizes on the 32-bit target: 36
// and 80 bytes.
struct MonoInternal_DrawArguments
{
    GUIStyle* style;
    Rectf position;
    int32_t isHover;
    int32_t isActive;
    int32_t on;
    int32_t hasKeyboardFocus;
};

struct MonoInternal_DrawWithTextSelectionArguments
{
    GUIStyle* style;
    Rectf position;
    int32_t firstPos;
    int32_t lastPos;
    ColorRGBAf cursorColor;
    ColorRGBAf selectionColor;
    int32_t isHover;
    int32_t isActive;
    int32_t on;
    int32_t hasKeyboardFocus;
    int32_t drawSelectionAsComposition;
};

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(MonoInternal_DrawArguments) == 36, "the managed record is 36 bytes");
static_assert(sizeof(MonoInternal_DrawWithTextSelectionArguments) == 80, "the managed record is 80 bytes");
#endif

namespace IMGUIBindings
{
// Event.
void Event_Init(ScriptingObjectPtr self, int displayIndex, ScriptingExceptionRecord& exception);
void Event_InitCopy(ScriptingObjectPtr self, ScriptingObjectPtr other, ScriptingExceptionRecord& exception);
void Event_InitPtr(ScriptingObjectPtr self, void* nativeEvent, ScriptingExceptionRecord& exception);
void Event_Cleanup(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
int Event_GetType(InputEvent& self, ScriptingExceptionRecord& exception);
int Event_GetTypeForControl(InputEvent& self, int controlID, ScriptingExceptionRecord& exception);
ScriptingStringPtr Event_GetCommandName(InputEvent& self, ScriptingExceptionRecord& exception);
void Event_SetCommandName(InputEvent& self, ICallString value, ScriptingExceptionRecord& exception);
void Event_SetNativeEvent(void* nativeEvent, ScriptingExceptionRecord& exception);
bool Event_PopEvent(ScriptingObjectPtr target, ScriptingExceptionRecord& exception);
int Event_GetEventCount(ScriptingExceptionRecord& exception);
// Whether the event is one the wrappers own (made by Init or InitCopy).
bool IsOwnedEvent(const InputEvent* event);

// GUI.
ScriptingStringPtr GUI_GetTooltip(ScriptingExceptionRecord& exception);
void GUI_SetTooltip(ICallString text, ScriptingExceptionRecord& exception);
ScriptingStringPtr GUI_GetMouseTooltip(ScriptingExceptionRecord& exception);
void GUI_SetNextControlName(ICallString name, ScriptingExceptionRecord& exception);
ScriptingStringPtr GUI_GetNameOfFocusedControl(ScriptingExceptionRecord& exception);
void GUI_FocusControl(ICallString name, ScriptingExceptionRecord& exception);
void GUI_DoLabel(Rectf& rect, ScriptingObjectPtr content, void* style, ScriptingExceptionRecord& exception);
bool GUI_DoButton(Rectf& rect, ScriptingObjectPtr content, void* style, ScriptingExceptionRecord& exception);
bool GUI_DoToggle(Rectf& rect, int id, bool value, ScriptingObjectPtr content, void* style, ScriptingExceptionRecord& exception);
void GUI_DoWindow(int id, Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr title, ScriptingObjectPtr style, ScriptingObjectPtr skin,
                  bool forceRect, Rectf& result, ScriptingExceptionRecord& exception);
void GUI_DoModalWindow(int id, Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr title, ScriptingObjectPtr style,
                       ScriptingObjectPtr skin, Rectf& result, ScriptingExceptionRecord& exception);
ScriptingObjectPtr GUI_GetBlendMaterial(ScriptingExceptionRecord& exception);
ScriptingObjectPtr GUI_GetBlitMaterial(ScriptingExceptionRecord& exception);

// GUIStyleState and GUIStyle.
ScriptingObjectPtr GUIStyleState_GetBackground(GUIStyleState& self, ScriptingExceptionRecord& exception);
void GUIStyleState_SetBackground(GUIStyleState& self, ScriptingObjectPtr texture, ScriptingExceptionRecord& exception);
void GUIStyle_InitCopy(ScriptingObjectPtr self, ScriptingObjectPtr other, ScriptingExceptionRecord& exception);
ScriptingStringPtr GUIStyle_GetName(GUIStyle& self, ScriptingExceptionRecord& exception);
void GUIStyle_SetName(GUIStyle& self, ICallString value, ScriptingExceptionRecord& exception);
void* GUIStyle_GetStyleStatePtr(GUIStyle& self, int index, ScriptingExceptionRecord& exception);
void GUIStyle_AssignStyleState(GUIStyle& self, int index, void* address, ScriptingExceptionRecord& exception);
void* GUIStyle_GetRectOffsetPtr(GUIStyle& self, int index, ScriptingExceptionRecord& exception);
void GUIStyle_AssignRectOffset(GUIStyle& self, int index, void* address, ScriptingExceptionRecord& exception);
void GUIStyle_SetFont(GUIStyle& self, ScriptingObjectPtr font, ScriptingExceptionRecord& exception);
ScriptingObjectPtr GUIStyle_GetFont(GUIStyle& self, ScriptingExceptionRecord& exception);
void GUIStyle_SetDefaultFont(ScriptingObjectPtr font, ScriptingExceptionRecord& exception);
float GUIStyle_GetLineHeight(void* style, ScriptingExceptionRecord& exception);
void GUIStyle_Draw(ScriptingObjectPtr content, MonoInternal_DrawArguments& arguments, ScriptingExceptionRecord& exception);
void GUIStyle_Draw2(void* style, Rectf& rect, ScriptingObjectPtr content, int controlID, bool on, ScriptingExceptionRecord& exception);
void GUIStyle_DrawPrefixLabel(void* style, Rectf& rect, ScriptingObjectPtr content, int controlID, bool on, ScriptingExceptionRecord& exception);
void GUIStyle_DrawWithTextSelection(ScriptingObjectPtr content, MonoInternal_DrawWithTextSelectionArguments& arguments, ScriptingExceptionRecord& exception);
void GUIStyle_DrawCursor(void* style, Rectf& rect, ScriptingObjectPtr content, int index, ColorRGBAf& color, ScriptingExceptionRecord& exception);
float GUIStyle_GetCursorFlashOffset(ScriptingExceptionRecord& exception);
void GUIStyle_GetCursorPixelPosition(void* style, Rectf& rect, ScriptingObjectPtr content, int index, Vector2f& result, ScriptingExceptionRecord& exception);
int GUIStyle_GetCursorStringIndex(void* style, Rectf& rect, ScriptingObjectPtr content, Vector2f& point, ScriptingExceptionRecord& exception);
int GUIStyle_GetNumCharactersThatFitWithinWidth(void* style, ICallString text, float width, ScriptingExceptionRecord& exception);
void GUIStyle_CalcSize(void* style, ScriptingObjectPtr content, Vector2f& result, ScriptingExceptionRecord& exception);
void GUIStyle_CalcSizeWithConstraints(void* style, ScriptingObjectPtr content, Vector2f& constraints, Vector2f& result, ScriptingExceptionRecord& exception);
float GUIStyle_CalcHeight(void* style, ScriptingObjectPtr content, float width, ScriptingExceptionRecord& exception);
void GUIStyle_CalcMinMaxWidth(void* style, ScriptingObjectPtr content, float& minWidth, float& maxWidth, ScriptingExceptionRecord& exception);

// GUIUtility and GUIClip.
int GUIUtility_GetPermanentControlID(ScriptingExceptionRecord& exception);
void GUIUtility_SetDidGUIWindowsEatLastEvent(bool value, ScriptingExceptionRecord& exception);
ScriptingStringPtr GUIUtility_GetSystemCopyBuffer(ScriptingExceptionRecord& exception);
void GUIUtility_SetSystemCopyBuffer(ICallString value, ScriptingExceptionRecord& exception);
ScriptingObjectPtr GUIUtility_GetDefaultSkin(int skinMode, ScriptingExceptionRecord& exception);
ScriptingObjectPtr GUIUtility_GetBuiltinSkin(int skinMode, ScriptingExceptionRecord& exception);
bool GUIUtility_GetTextFieldInput(ScriptingExceptionRecord& exception);
void GUIUtility_SetTextFieldInput(bool value, ScriptingExceptionRecord& exception);
}
