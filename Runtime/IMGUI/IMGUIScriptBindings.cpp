/*
 * Native side of the managed Event, GUI, GUIStyle, GUIStyleState and GUIUtility calls. A typical
 * function turns script arguments into native ones, works on the GUI state, style or event, and
 * turns the answer back into a script value; rects and vectors go out through a reference
 * parameter. Errors are noted in the exception record, after which the function still has to
 * return by itself, usually with a neutral value. Event type queries pick the GUI state by the
 * event's own display, while drawing and control calls use the current one. Events created here
 * are remembered in a locked set, which decides what cleanup may free.
 */
#include "Runtime/IMGUI/IMGUIScriptBindings.h"
#include <mutex>
#include <set>
#include "Runtime/Graphics/Texture.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Utilities/Argv.h"

namespace IMGUIBindings
{
namespace
{
    // Events the wrappers made (Init, InitCopy), which Cleanup may free. The
    // set is read and written by finalizers too, so it is locked.
    std::mutex s_OwnedEventsMutex;
    // Holds addresses only. Being in the set is what makes an event ours to delete, so an address
    // must leave it before the event is freed.
    std::set<const InputEvent*> s_OwnedEvents;

    // Null text stays null for the script instead of becoming an empty string.
    ScriptingStringPtr ToScript(const UTF16String* text)
    {
        return text != nullptr ? text->GetScriptingString() : nullptr;
    }

    ScriptingStringPtr ToScript(const std::string& text)
    {
        // Passed as a C string, so text after an embedded zero character is not carried over.
        return scripting_string_new(text.c_str());
    }

    ScriptingObjectPtr WrapperFor(Object* object)
    {
        return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr;
    }

    // The type of the object is not checked. A caller that needs a certain class must test it, as
    // GUIStyle_SetDefaultFont does, or cast when reading the value back.
    Object* NativeOf(ScriptingObjectPtr wrapper)
    {
        return wrapper != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)) : nullptr;
    }

    // For a style that comes as a managed object; StylePtr below is for one that comes as a bare
    // native pointer. Both note a null reference and return null, so the caller has to test the
    // result.
    GUIStyle* StyleOf(ScriptingObjectPtr style, ScriptingExceptionRecord& exception)
    {
        GUIStyle* native = ScriptingObjectWithIntPtrField<GUIStyle>(style).GetPtr();
        if (native == nullptr)
            exception.Null("GetRef");
        return native;
    }

    GUIStyle* StylePtr(void* style, ScriptingExceptionRecord& exception)
    {
        if (style == nullptr)
            exception.Null("GetRef");
        return static_cast<GUIStyle*>(style);
    }

    // Index 8 with a count of 8 fails and reports the range 0..7. The caller must return on false,
    // since noting the exception does not leave the function.
    bool CheckIndex(int index, int count, ScriptingExceptionRecord& exception)
    {
        if (index >= 0 && index < count)
            return true;
        exception.OutOfRange("Index %d is out of range 0..%d.", index, count - 1);
        return false;
    }
}

// --- Event ------------------------------------------------------------------

bool IsOwnedEvent(const InputEvent* event)
{
    // Finalizers may change the set at the same time, so even a lookup needs the lock.
    std::lock_guard<std::mutex> lock(s_OwnedEventsMutex);
    return s_OwnedEvents.count(event) != 0;
}

namespace
{
    // The event enters the set before the wrapper gets its pointer. In the other order, a cleanup
    // in between would take the event for a borrowed one and never free it.
    void StoreOwned(ScriptingObjectPtr self, InputEvent* event)
    {
        {
            std::lock_guard<std::mutex> lock(s_OwnedEventsMutex);
            s_OwnedEvents.insert(event);
        }
        ExchangeScriptHandlePointer(self, event);
    }
}

void Event_Init(ScriptingObjectPtr self, int displayIndex, ScriptingExceptionRecord&)
{
    // Tested before the event is created, as without a wrapper nothing would ever free it.
    if (self == nullptr)
        return;
    InputEvent* event = new InputEvent();
    event->Init(displayIndex);
    StoreOwned(self, event);
}

void Event_InitCopy(ScriptingObjectPtr self, ScriptingObjectPtr other, ScriptingExceptionRecord& exception)
{
    InputEvent* source = ScriptingObjectWithIntPtrField<InputEvent>(other).GetPtr();
    // A null wrapper returns quietly, even if the source is null too; a null source is reported
    // only when there is a wrapper to fill.
    if (self == nullptr)
        return;
    if (source == nullptr)
    {
        exception.Null("GetRef");
        return;
    }
    // The copy is owned by this wrapper even when the source is a borrowed event.
    StoreOwned(self, new InputEvent(*source));
}

void Event_InitPtr(ScriptingObjectPtr self, void* nativeEvent, ScriptingExceptionRecord&)
{
    // The event is not entered in the set, so it counts as borrowed: Event_Cleanup will detach it
    // from the wrapper but not delete it.
    if (self != nullptr)
        ExchangeScriptHandlePointer(self, nativeEvent);
}

void Event_Cleanup(ScriptingObjectPtr self, ScriptingExceptionRecord&)
{
    if (self == nullptr)
        return;
    // Taking the pointer out and leaving null in one step means a second cleanup of the same
    // wrapper finds nothing to do.
    InputEvent* event = static_cast<InputEvent*>(ExchangeScriptHandlePointer(self, nullptr));
    if (event == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(s_OwnedEventsMutex);
        // One erase both tests for ownership and gives it up, so of two wrappers around the same
        // owned event only the first cleanup goes on to the delete. The lock ends with this block
        // and is not held during the calls below.
        if (s_OwnedEvents.erase(event) == 0)
            return;  // borrowed: someone else frees it
    }
    // A GUI state writing into this event gets one of its own.
    GUIStatesForgetEvent(event);
    delete event;
}

int Event_GetType(InputEvent& self, ScriptingExceptionRecord&)
{
    GUIState* state = GetSpecificGUIStatePtr(self.displayIndex);
    // The state can change the answer, for example for an event that a given control or window
    // should not see. Without a state for the event's display, the stored type is returned.
    return state != nullptr ? IMGUI::GetEventType(*state, self) : self.type;
}

int Event_GetTypeForControl(InputEvent& self, int controlID, ScriptingExceptionRecord&)
{
    GUIState* state = GetSpecificGUIStatePtr(self.displayIndex);
    // As in Event_GetType, a display without a state falls back to the stored type, whatever the
    // control.
    return state != nullptr ? IMGUI::GetEventTypeForControl(*state, self, controlID) : self.type;
}

ScriptingStringPtr Event_GetCommandName(InputEvent& self, ScriptingExceptionRecord&)
{
    const char* name = self.GetCommandName();
    // An event without a command gives the script an empty string, not null.
    return scripting_string_new(name != nullptr ? name : "");
}

void Event_SetCommandName(InputEvent& self, ICallString value, ScriptingExceptionRecord&)
{
    // Kept in a local so that the characters stay valid during the call; null is treated as an
    // empty name.
    const std::string name = value.IsNull() ? std::string() : std::string(value);
    self.SetCommandName(name.c_str());
}

void Event_SetNativeEvent(void* nativeEvent, ScriptingExceptionRecord&)
{
    InputEvent* event = static_cast<InputEvent*>(nativeEvent);
    if (event == nullptr)
        return;
    // The state is that of the display the event names, which need not be the current one. A
    // display without a state ignores the call.
    if (GUIState* state = GetSpecificGUIStatePtr(event->displayIndex))
        state->Internal_SetManagedEvent(event);
}

bool Event_PopEvent(ScriptingObjectPtr target, ScriptingExceptionRecord& exception)
{
    InputEvent* event = ScriptingObjectWithIntPtrField<InputEvent>(target).GetPtr();
    if (event == nullptr)
        return exception.Null("GetRef");
    // The queued event is written into the native event the target already has, so the target must
    // have been initialised first.
    return GetGUIEventManager().PopEvent(*event);
}

int Event_GetEventCount(ScriptingExceptionRecord&)
{
    return GetGUIEventManager().GetEventCount();
}

// --- GUI --------------------------------------------------------------------

ScriptingStringPtr GUI_GetTooltip(ScriptingExceptionRecord&)
{
    const OnGUIState& s = GetGUIState().m_OnGUIState;
    // The mouse tooltip goes first and the key tooltip is used only without one. If neither is
    // set, the script gets null.
    if (s.m_MouseTooltip != nullptr)
        return ToScript(s.m_MouseTooltip);
    return ToScript(s.m_KeyTooltip);
}

void GUI_SetTooltip(ICallString text, ScriptingExceptionRecord&)
{
    UTF16String tooltip;
    tooltip.BorrowString(text.GetScriptingString());
    OnGUIState& s = GetGUIState().m_OnGUIState;
    // Set for mouse and keyboard alike, so GUI_GetTooltip and GUI_GetMouseTooltip both see the new
    // text.
    s.SetMouseTooltip(tooltip);
    s.SetKeyTooltip(tooltip);
}

ScriptingStringPtr GUI_GetMouseTooltip(ScriptingExceptionRecord&)
{
    // Does not fall back to the key tooltip as GUI_GetTooltip does.
    return ToScript(GetGUIState().m_OnGUIState.m_MouseTooltip);
}

void GUI_SetNextControlName(ICallString name, ScriptingExceptionRecord&)
{
    // A std::string cannot be made from null, so a null name is passed on as an empty one.
    GetGUIState().m_OnGUIState.SetNameOfNextKeyboardControl(name.IsNull() ? std::string() : std::string(name));
}

ScriptingStringPtr GUI_GetNameOfFocusedControl(ScriptingExceptionRecord&)
{
    return ToScript(GetGUIState().GetNameOfFocusedControl());
}

void GUI_FocusControl(ICallString name, ScriptingExceptionRecord&)
{
    GetGUIState().FocusKeyboardControl(name.IsNull() ? std::string() : std::string(name));
}

void GUI_DoLabel(Rectf& rect, ScriptingObjectPtr content, void* style, ScriptingExceptionRecord& exception)
{
    // The content is converted into one temporary shared by these functions, so the reference is
    // good only until the next conversion and must not be kept.
    if (GUIStyle* s = StylePtr(style, exception))
        IMGUI::GUILabel(GetGUIState(), rect, *MonoGUIContentToTempNative(content), *s);
}

bool GUI_DoButton(Rectf& rect, ScriptingObjectPtr content, void* style, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    // The test for null comes first in the condition, so a missing style skips the control and
    // counts as not clicked.
    return s != nullptr && IMGUI::GUIButton(GetGUIState(), rect, *MonoGUIContentToTempNative(content), *s);
}

bool GUI_DoToggle(Rectf& rect, int id, bool value, ScriptingObjectPtr content, void* style, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    // Without a style the toggle keeps its value, so a failed call does not look like a change to
    // the script.
    if (s == nullptr)
        return value;
    return IMGUI::GUIToggle(GetGUIState(), rect, value, *MonoGUIContentToTempNative(content), *s, id);
}

void GUI_DoWindow(int id, Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr title, ScriptingObjectPtr style, ScriptingObjectPtr skin,
                  bool forceRect, Rectf& result, ScriptingExceptionRecord&)
{
    // The answered rect may differ from the one passed in, for instance after a drag, so the
    // script has to take it over to keep the window where it was moved.
    result = IMGUI::DoWindow(GetGUIState(), id, rect, function, *MonoGUIContentToTempNative(title), style, skin, forceRect, false);
}

void GUI_DoModalWindow(int id, Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr title, ScriptingObjectPtr style,
                       ScriptingObjectPtr skin, Rectf& result, ScriptingExceptionRecord&)
{
    // The two true values are forceRect and isModal: a modal window always has its rect forced,
    // and the script is given no choice in it.
    result = IMGUI::DoWindow(GetGUIState(), id, rect, function, *MonoGUIContentToTempNative(title), style, skin, true, true);
}

ScriptingObjectPtr GUI_GetBlendMaterial(ScriptingExceptionRecord&)
{
    return WrapperFor(GetGUIBlendMaterial());
}

ScriptingObjectPtr GUI_GetBlitMaterial(ScriptingExceptionRecord&)
{
    return WrapperFor(GetGUIBlitMaterial());
}

// --- GUIStyleState and GUIStyle ---------------------------------------------

ScriptingObjectPtr GUIStyleState_GetBackground(GUIStyleState& self, ScriptingExceptionRecord&)
{
    // The setter stores any object, so the type is settled here: a background that is not a
    // texture reads as null.
    return WrapperFor(dynamic_pptr_cast<Texture*>(self.m_Background));
}

void GUIStyleState_SetBackground(GUIStyleState& self, ScriptingObjectPtr texture, ScriptingExceptionRecord&)
{
    self.m_Background = NativeOf(texture);
}

void GUIStyle_InitCopy(ScriptingObjectPtr self, ScriptingObjectPtr other, ScriptingExceptionRecord& exception)
{
    // Looked up before the wrapper is tested, so a null source is reported even when there is no
    // wrapper to fill.
    GUIStyle* source = StyleOf(other, exception);
    if (self == nullptr || source == nullptr)
        return;
    // The copy is complete before the old style is taken out and deleted, so copying a style onto
    // its own wrapper works. The old style must be freed with the same memory label it was
    // allocated with.
    if (GUIStyle* old = static_cast<GUIStyle*>(ExchangeScriptHandlePointer(self, KORVI_NEW(GUIStyle, kMemScriptingNativeRuntime)(*source))))
        KORVI_DELETE(old, kMemScriptingNativeRuntime);
}

ScriptingStringPtr GUIStyle_GetName(GUIStyle& self, ScriptingExceptionRecord&)
{
    return scripting_string_new(self.m_Name.c_str());
}

void GUIStyle_SetName(GUIStyle& self, ICallString value, ScriptingExceptionRecord&)
{
    // The temporary string lives until the end of the statement, long enough for the assignment
    // from its characters.
    self.m_Name = value.IsNull() ? "" : std::string(value).c_str();
}

void* GUIStyle_GetStyleStatePtr(GUIStyle& self, int index, ScriptingExceptionRecord& exception)
{
    // Points into the style itself, so a write through it changes the style, and it is valid only
    // as long as the style is. Valid indexes are 0 to 7.
    return CheckIndex(index, 8, exception) ? &self.GetStyleStateAt(index) : nullptr;
}

void GUIStyle_AssignStyleState(GUIStyle& self, int index, void* address, ScriptingExceptionRecord& exception)
{
    if (!CheckIndex(index, 8, exception))
        return;
    if (address == nullptr)
    {
        exception.Argument("The style state to assign is null.");
        return;
    }
    // Assigned by value into the style's own state; the style does not keep the address.
    self.GetStyleStateAt(index) = *static_cast<const GUIStyleState*>(address);
}

void* GUIStyle_GetRectOffsetPtr(GUIStyle& self, int index, ScriptingExceptionRecord& exception)
{
    // Like the style states, this is a pointer into the style and ends with it. Valid indexes are
    // 0 to 3.
    return CheckIndex(index, 4, exception) ? &self.GetRectOffsetAt(index) : nullptr;
}

void GUIStyle_AssignRectOffset(GUIStyle& self, int index, void* address, ScriptingExceptionRecord& exception)
{
    // The index is checked before the address, so when both are wrong the index is what gets
    // reported.
    if (!CheckIndex(index, 4, exception))
        return;
    if (address == nullptr)
    {
        exception.Argument("The offset to assign is null.");
        return;
    }
    self.GetRectOffsetAt(index) = *static_cast<const RectOffset*>(address);
}

void GUIStyle_SetFont(GUIStyle& self, ScriptingObjectPtr font, ScriptingExceptionRecord&)
{
    self.m_Font = NativeOf(font);
}

ScriptingObjectPtr GUIStyle_GetFont(GUIStyle& self, ScriptingExceptionRecord&)
{
    // An object stored by GUIStyle_SetFont that is not a font reads as null here.
    return WrapperFor(dynamic_pptr_cast<TextRendering::Font*>(self.m_Font));
}

void GUIStyle_SetDefaultFont(ScriptingObjectPtr font, ScriptingExceptionRecord&)
{
    Object* native = NativeOf(font);
    // The static_cast checks nothing, so the class is tested first. Null or an object of another
    // class sets the default font to null.
    GUIStyle::SetDefaultFont(native != nullptr && native->IsDerivedFrom(TextRendering::Font::GetClassIDStatic())
                                 ? static_cast<TextRendering::Font*>(native) : nullptr);
}

float GUIStyle_GetLineHeight(void* style, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    return s != nullptr ? s->GetLineHeight() : 0.0F;
}

void GUIStyle_Draw(ScriptingObjectPtr content, MonoInternal_DrawArguments& a, ScriptingExceptionRecord& exception)
{
    // The flags arrive as integers in the argument block, and any value but 0 counts as true.
    if (GUIStyle* s = StylePtr(a.style, exception))
        s->Draw(GetGUIState(), a.position, *MonoGUIContentToTempNative(content), a.isHover != 0, a.isActive != 0, a.on != 0, a.hasKeyboardFocus != 0);
}

void GUIStyle_Draw2(void* style, Rectf& rect, ScriptingObjectPtr content, int controlID, bool on, ScriptingExceptionRecord& exception)
{
    if (GUIStyle* s = StylePtr(style, exception))
        s->Draw(GetGUIState(), rect, *MonoGUIContentToTempNative(content), controlID, on);
}

void GUIStyle_DrawPrefixLabel(void* style, Rectf& rect, ScriptingObjectPtr content, int controlID, bool on, ScriptingExceptionRecord& exception)
{
    // Its own content: the shared temporary one may hold the control's.
    static GUIContent s_PrefixContent;
    if (GUIStyle* s = StylePtr(style, exception))
    {
        MonoGUIContentToNative(content, s_PrefixContent);
        s->Draw(GetGUIState(), rect, s_PrefixContent, controlID, on);
        // The content is static, so it is emptied after drawing; otherwise it would hold the last
        // label's content until the next call.
        s_PrefixContent = GUIContent();
    }
}

void GUIStyle_DrawWithTextSelection(ScriptingObjectPtr content, MonoInternal_DrawWithTextSelectionArguments& a, ScriptingExceptionRecord& exception)
{
    if (GUIStyle* s = StylePtr(a.style, exception))
        s->DrawWithTextSelection(GetGUIState(), a.position, *MonoGUIContentToTempNative(content), a.isHover != 0, a.isActive != 0, a.on != 0,
                                 a.hasKeyboardFocus != 0, a.drawSelectionAsComposition != 0, a.firstPos, a.lastPos, a.cursorColor,
                                 a.selectionColor);
}

void GUIStyle_DrawCursor(void* style, Rectf& rect, ScriptingObjectPtr content, int index, ColorRGBAf& color, ScriptingExceptionRecord& exception)
{
    if (GUIStyle* s = StylePtr(style, exception))
        s->DrawCursor(GetGUIState(), rect, *MonoGUIContentToTempNative(content), index, color);
}

float GUIStyle_GetCursorFlashOffset(ScriptingExceptionRecord&)
{
    GUIManager* manager = GetGUIManagerPtr();
    // Asked for the display that is current now; without a GUI manager the offset is 0.
    return manager != nullptr ? manager->GetCursorFlashTime(GetGUIStateCurrentDisplayIndex()) : 0.0F;
}

void GUIStyle_GetCursorPixelPosition(void* style, Rectf& rect, ScriptingObjectPtr content, int index, Vector2f& result, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    // Written on both paths, so the script never reads an unset position after a null style.
    result = s != nullptr ? s->GetCursorPixelPosition(rect, *MonoGUIContentToTempNative(content), index) : Vector2f(0, 0);
}

int GUIStyle_GetCursorStringIndex(void* style, Rectf& rect, ScriptingObjectPtr content, Vector2f& point, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    // The 0 for a null style is also a valid index; only the exception tells the two apart.
    return s != nullptr ? s->GetCursorStringIndex(rect, *MonoGUIContentToTempNative(content), point) : 0;
}

int GUIStyle_GetNumCharactersThatFitWithinWidth(void* style, ICallString text, float width, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    // Leaves before the text is touched, with 0 characters as the answer.
    if (s == nullptr)
        return 0;
    UTF16String characters;
    characters.BorrowString(text.GetScriptingString());
    return s->GetNumCharactersThatFitWithinWidth(characters, width);
}

void GUIStyle_CalcSize(void* style, ScriptingObjectPtr content, Vector2f& result, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    result = s != nullptr ? s->CalcSize(*MonoGUIContentToTempNative(content)) : Vector2f(0, 0);
}

void GUIStyle_CalcSizeWithConstraints(void* style, ScriptingObjectPtr content, Vector2f& constraints, Vector2f& result, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    // The constraints come in by reference but are only passed on; the size goes out through
    // result.
    result = s != nullptr ? s->CalcSizeWithConstraints(*MonoGUIContentToTempNative(content), constraints) : Vector2f(0, 0);
}

float GUIStyle_CalcHeight(void* style, ScriptingObjectPtr content, float width, ScriptingExceptionRecord& exception)
{
    GUIStyle* s = StylePtr(style, exception);
    return s != nullptr ? s->CalcHeight(*MonoGUIContentToTempNative(content), width) : 0.0F;
}

void GUIStyle_CalcMinMaxWidth(void* style, ScriptingObjectPtr content, float& minWidth, float& maxWidth, ScriptingExceptionRecord& exception)
{
    // With a null style both widths keep the values the caller passed in, unlike the size
    // functions above, which write zeros.
    if (GUIStyle* s = StylePtr(style, exception))
        s->CalcMinMaxWidth(*MonoGUIContentToTempNative(content), &minWidth, &maxWidth);
}

// --- GUIUtility -------------------------------------------------------------

int GUIUtility_GetPermanentControlID(ScriptingExceptionRecord&)
{
    // The counter is shared by every display: IDs never repeat across them.
    return GetEternalGUIState()->GetNextUniqueID();
}

void GUIUtility_SetDidGUIWindowsEatLastEvent(bool value, ScriptingExceptionRecord&)
{
    // Applies to the display that is current at the time of the call, and is dropped when there is
    // no GUI manager.
    if (GUIManager* manager = GetGUIManagerPtr())
        manager->SetDidGUIWindowsEatLastEvent(value, GetGUIStateCurrentDisplayIndex());
}

ScriptingStringPtr GUIUtility_GetSystemCopyBuffer(ScriptingExceptionRecord&)
{
    return ToScript(GetCopyBuffer());
}

void GUIUtility_SetSystemCopyBuffer(ICallString value, ScriptingExceptionRecord&)
{
    // Null is stored as an empty string, so it replaces what the buffer held.
    SetCopyBuffer(value.IsNull() ? std::string() : std::string(value));
}

ScriptingObjectPtr GUIUtility_GetDefaultSkin(int skinMode, ScriptingExceptionRecord&)
{
    // A missing skin reaches the script as null, through WrapperFor.
    return WrapperFor(GetDefaultSkin(skinMode));
}

ScriptingObjectPtr GUIUtility_GetBuiltinSkin(int skinMode, ScriptingExceptionRecord&)
{
    return WrapperFor(GetBuiltinSkin(skinMode));
}

bool GUIUtility_GetTextFieldInput(ScriptingExceptionRecord&)
{
    InputManager* input = GetInputManagerPtr();
    // Without an input manager the answer is false, and the setter below does nothing.
    return input != nullptr && input->GetTextFieldInput();
}

void GUIUtility_SetTextFieldInput(bool value, ScriptingExceptionRecord&)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetTextFieldInput(value);
}
}
