/*
 * Puts the immediate-mode GUI behind the IIMGUI interface and ties its start and stop to the
 * module manager. Registration only hands over callbacks; initialisation later creates the one
 * module object, publishes it and starts the GUI manager, and cleanup takes these down. Scripts
 * with a GUI are passed on to the manager, and a script's GUI method is run here between the begin
 * and end calls of the canvas state, the object's state and the managed GUI. Console and script
 * calls do nothing when the console or manager does not exist.
 */
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/IMGUI/DeveloperConsole.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/IMGUIScriptingClasses.h"
#include "Runtime/IMGUI/GUIStyleScriptFields.h"
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "artifacts/generated/Modules/IMGUI/IMGUIBindings.h"

namespace
{
    // A class's GUI is on display 0 only unless its GUI target attribute
    // says otherwise.
    const int kDefaultGUIDisplayTarget = 1;

    class IMGUIModule final : public IIMGUI
    {
    public:
        // Returns true when the event was used. It is false when nothing could be run: the
        // behaviour, its managed instance, the method or the display's state is missing.
        bool DozuZerorarodDoGUI(int displayIndex, ObjectGUIState& objectState, GUILayoutType layoutType, int skinMode,
                                ScriptingMethodMono method, PPtr<DozuZerorarod> behaviour) override
        {
            DozuZerorarod* target = behaviour;
            GUIState* state = GetSpecificGUIStatePtr(displayIndex);
            if (target == nullptr || target->GetInstance() == nullptr || method.IsNull() || state == nullptr)
                return false;
            InputEvent& event = *state->m_CurrentEvent;
            // Canvas state, object state and managed GUI begin in this order, and the normal path
            // below ends them in reverse.
            state->m_CanvasGUIState.BeginOnGUI(event);
            state->BeginOnGUI(objectState);
            CallBeginGUI(skinMode, target->GetInstanceID(), int(layoutType));
            ScriptingInvocation invocation(target->GetInstance(), method);
            invocation.logInstanceID = target->GetInstanceID();
            invocation.profilerClass = target->GetClass();
            // Logging is left to the code below, because the managed GUI may take the exception as
            // its own, and then nothing is to be logged.
            invocation.logException = false;
            ScriptingExceptionPtr exception = nullptr;
            invocation.Invoke(&exception);
            if (exception != nullptr)
            {
                const bool handled = CallEndGUIFromException(exception);
                // The method was cut short, so the canvas state is closed by the call meant for
                // exceptions instead of EndOnGUI.
                state->m_CanvasGUIState.EndThroughException();
                state->EndOnGUI();
                if (!handled)
                {
                    // An exception the managed GUI did not take is logged against the behaviour,
                    // and the event then counts as not used whatever its type.
                    Scripting::LogException(exception, target->GetInstanceID());
                    return false;
                }
                return state->m_CurrentEvent->type == InputEvent::kUsed;
            }
            CallEndGUI(int(layoutType));
            state->EndOnGUI();
            state->m_CanvasGUIState.EndOnGUI(*state->m_CurrentEvent);
            // Read through the state again, not from the reference taken at the start, so it is
            // the event that is current after the script has run.
            return state->m_CurrentEvent->type == InputEvent::kUsed;
        }

        bool IsDeveloperConsoleVisible() const override
        {
            DeveloperConsole* console = GetDeveloperConsole();
            return console != nullptr && console->IsVisible();
        }
        void SetDeveloperConsoleVisible(bool visible) override
        {
            if (DeveloperConsole* console = GetDeveloperConsole())
                console->SetOpen(visible);
        }
        void ClearDeveloperConsole() override
        {
            if (DeveloperConsole* console = GetDeveloperConsole())
                console->Clear();
        }

        void AddGUIScript(ListNode<DozuZerorarod>& node) override
        {
            if (GUIManager* manager = GetGUIManagerPtr())
                manager->AddGUIScript(node);
        }

        int QueryGUIDisplayTarget(ScriptingClassPtr klass) override
        {
            const int value = CallGetGUITargetAttrValue(klass);
            // Only -1 is replaced, by 1; any other value, 0 included, is returned as it is.
            return value == -1 ? kDefaultGUIDisplayTarget : value;
        }

        // The leading :: is needed here and in the next method. Without it the name would find the
        // member itself, which would call itself without end.
        ScriptingClassPtr GetGUIStyleScriptingClass() override { return ::GetGUIStyleScriptingClass(); }
        SerializationCommandFunction* GetGUIStyleFieldFunction(int kindCode, bool collection) override
        {
            return ::GetGUIStyleFieldFunction(kindCode, collection);
        }
    };

    IMGUIModule* s_IMGUIModule = nullptr;

    void RegisterIMGUIClasses(ClassRegistrationContext&) {}
}

void ExportIMGUIBindings()
{
    ExportEventBindings();
    ExportGUIBindings();
    ExportGUILayoutUtilityBindings();
    ExportGUISkinBindings();
    ExportGUIStyleBindings();
    ExportGUIUtilityBindings();
}

void InitializeIMGUIModule()
{
    // A second call keeps the existing object but publishes it and calls InitGUIManager again.
    if (s_IMGUIModule == nullptr)
        s_IMGUIModule = new IMGUIModule();
    SetIIMGUI(s_IMGUIModule);
    InitGUIManager();
}

void CleanupIMGUIModule()
{
    CleanupGUIManager();
    GUIStyle::CleanupGUIStyleResources();
    // Withdrawn only if it is this module's own object, so another implementation published since
    // then stays. This has to come before the delete, or GetIIMGUI would hand out a freed object.
    if (GetIIMGUI() == s_IMGUIModule)
        SetIIMGUI(nullptr);
    delete s_IMGUIModule;
    s_IMGUIModule = nullptr;
}

void RegisterModule_IMGUI()
{
    // Nothing is started here; the manager runs the callbacks later.
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterIMGUIClasses);
    manager.m_ExportCallbacks.Register(&ExportIMGUIBindings);
    manager.m_InitializeCallbacks.Register(&InitializeIMGUIModule);
    manager.m_CleanupCallbacks.Register(&CleanupIMGUIModule);
}
