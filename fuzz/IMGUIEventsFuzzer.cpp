// Bytes as a sequence of GUI events and script-side values through the GUI
// manager, the clip stack, windows, styles and the developer console, on
// the recording null device. Each operation is one byte (its kind in the
// low three bits) and the bytes it reads after it:
//   0 event: type, x, y, display (signed), character, modifiers
//   1 display push (signed index) or, for an odd byte, a pop
//   2 clip: begin, push (x, y, w, h, scroll), pop or end
//   3 GUI matrix: scale x, y, z (a zero scale is refused)
//   4 window: id, rect, modal flag, then the window passes of an event type
//   5 style: fixed sizes and alignment, measured and drawn
//   6 console: a log line of the next bytes (any UTF-8 or none)
//   7 control ID: hint, focus type (any)
//
// Whatever the bytes, nothing reads or writes outside its memory, display
// indices stay routed to 0..7, every display push is balanced at the end,
// and the console never shows more than ten entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "Runtime/IMGUI/DeveloperConsole.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Math/Vector3.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    void Check(bool condition, int line = __builtin_LINE())
    {
        if (!condition)
        {
            fprintf(stderr, "IMGUIEventsFuzzer: check at line %d failed\n", line);
            abort();
        }
    }

    struct Reader
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
        bool More() const { return at < size; }
        uint8_t Byte() { return at < size ? data[at++] : 0; }
        int8_t Signed() { return static_cast<int8_t>(Byte()); }
        float Coordinate() { return float(Signed()) * 8.0F; }
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_Started = FuzzStartEngineOnce(kFuzzRecordingNullDevice) != nullptr;
    if (!s_Started)
        return 0;
    if (GetGUIManagerPtr() != nullptr)
        CleanupGUIManager();
    InitGUIManager();
    SetDeveloperConsoleEnabledForTests(1);

    Reader r{data, size};
    int pushes = 0;
    GUIStyle style;
    ObjectGUIState object;
    while (r.More())
    {
        const uint8_t op = r.Byte();
        GUIState& state = GetGUIState();
        InputEvent& current = *state.m_CurrentEvent;
        switch (op & 7)
        {
            case 0:
            {
                InputEvent e;
                e.Init(0);
                e.type = r.Byte() % 17;
                e.mousePosition = Vector2f(r.Coordinate(), r.Coordinate());
                e.displayIndex = r.Signed();
                e.character = r.Byte();
                e.modifiers = r.Byte();
                GetGUIManagerPtr()->DoGUIEvent(e, e.type != InputEvent::kRepaint);
                break;
            }
            case 1:
                if ((op & 8) == 0 && pushes < 200)
                {
                    if (GUIStatePushDisplayIndex(r.Signed()))
                        ++pushes;
                    else
                        GUIStatePopDisplayIndex();  // the refused push's pop
                }
                else if (pushes > 0)
                {
                    GUIStatePopDisplayIndex();
                    --pushes;
                }
                break;
            case 2:
                switch ((op >> 3) & 3)
                {
                    case 0: state.m_CanvasGUIState.BeginOnGUI(current); break;
                    case 1:
                    {
                        const Rectf rect(r.Coordinate(), r.Coordinate(), r.Coordinate(), r.Coordinate());
                        state.m_CanvasGUIState.Push(current, rect, Vector2f(r.Coordinate(), 0), Vector2f(0, 0), (op & 32) != 0);
                        break;
                    }
                    case 2: state.m_CanvasGUIState.Pop(current); break;
                    default: state.m_CanvasGUIState.EndOnGUI(current); break;
                }
                break;
            case 3:
            {
                Matrix4x4f m;
                m.SetScale(Vector3f(float(r.Signed()) / 16.0F, float(r.Signed()) / 16.0F, float(r.Signed()) / 16.0F));
                state.m_CanvasGUIState.SetMatrix(current, m);
                break;
            }
            case 4:
            {
                const int id = r.Signed();
                const Rectf rect(r.Coordinate(), r.Coordinate(), r.Coordinate(), r.Coordinate());
                const bool modal = (r.Byte() & 1) != 0;
                if (state.m_MultiFrameGUIState.m_Windows == nullptr || state.m_MultiFrameGUIState.m_Windows->m_CurrentWindow == nullptr)
                    IMGUI::DoWindow(state, id, rect, nullptr, GUIContent("w"), nullptr, nullptr, false, modal);
                current.type = r.Byte() % 17;
                IMGUI::BeginWindows(state, true, !modal);
                IMGUI::EndWindows(state, !modal);
                break;
            }
            case 5:
            {
                style.m_FixedWidth = float(r.Signed());
                style.m_FixedHeight = float(r.Signed());
                style.m_Alignment = r.Signed();
                style.m_ImagePosition = r.Signed();
                GUIContent content("Ab");
                (void)style.CalcSize(content);
                float minWidth = 0, maxWidth = 0;
                style.CalcMinMaxWidth(content, &minWidth, &maxWidth);
                state.BeginOnGUI(object);
                style.Draw(state, Rectf(r.Coordinate(), r.Coordinate(), 50, 20), content, state.GetControlID(1, 0), false);
                state.EndOnGUI();
                break;
            }
            case 6:
            {
                const size_t length = r.Byte() % 32;
                std::string text;
                for (size_t i = 0; i < length && r.More(); i++)
                    text.push_back(char(r.Byte()));
                if (DeveloperConsole* console = GetDeveloperConsole())
                    console->HandleLog(text.c_str(), text.c_str(), static_cast<LogType>(r.Byte() % 6));
                break;
            }
            default:
            {
                const int hint = r.Signed();
                (void)state.GetControlID(hint, r.Signed());
                break;
            }
        }
        Check(GetGUIStateCurrentDisplayIndex() >= 0 && GetGUIStateCurrentDisplayIndex() < kMaxGUIDisplays);
    }
    while (pushes-- > 0)
        GUIStatePopDisplayIndex();
    Check(GetGUIStateCurrentDisplayIndex() == 0);
    GetGUIState().m_CanvasGUIState.EndThroughException();
    if (DeveloperConsole* console = GetDeveloperConsole())
        Check(console->GetShownEntries().size() <= DeveloperConsole::kMaxEntries);
    SetDeveloperConsoleEnabledForTests(-1);
    return 0;
}
