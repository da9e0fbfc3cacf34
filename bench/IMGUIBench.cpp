// One GUI frame of 200 labels and 50 buttons through the immediate-mode GUI
// ("GUIFrame250Controls": a layout and a repaint pass of the controls in an
// OnGUI-like call, the GUI state and clip stack begun and ended as the GUI
// manager does, styles measuring and drawing their text through the text
// module) against the same 250 text-mesh lookups and GUI texture draws made
// directly from native code ("Native250LookupsAndDraws", the baseline), and
// the 250 lookups alone ("TextLookups250", so the share of the frame spent
// in TMGenGet is lookups / frame). The labels' texts are distinct and
// stable, so every lookup after the first frame is a cache hit, as in a
// running game. On the quiet null device; the GUI shaders are not loaded,
// so no pass draws geometry on either side.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Interfaces/ITextRendering.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"

using TextRenderingPrivate::Font;

namespace
{
    const int kLabels = 200;
    const int kButtons = 50;

    // A static font of 10-pixel boxes for printable ASCII.
    Font& BenchFont()
    {
        static Font* s_Font = [] {
            InitializeEngineNoGraphics();
            GfxDeviceNull* device = new GfxDeviceNull();
            device->SetRecording(false);
            SetGfxDevice(device);
            Font* font = static_cast<Font*>(Object::Produce(128, 0, kMemBaseObject, kCreateObjectDefault));
            font->Reset();
            font->SetFontSize(16);
            font->SetAscent(12.0f);
            font->SetDescent(-4.0f);
            font->SetLineSpacing(20.0f);
            for (uint32_t ch = 0; ch < 128; ++ch)
            {
                Font::CharacterInfo info;
                info.index = ch;
                info.advance = ch == 32 ? 5.0f : 10.0f;
                info.vert = ch > 32 ? Rectf(0, 10, 8, -10) : Rectf(0, 0, 0, 0);
                info.uv = Rectf(0, 0, 0.1f, 0.1f);
                font->GetCharacterRects().push_back(info);
            }
            font->CacheRects();
            if (GetSpecificGUIStatePtr(0) == nullptr)
                InitGUIState(0);
            return font;
        }();
        return *s_Font;
    }

    struct Controls
    {
        std::vector<GUIContent> contents;
        std::vector<Rectf> rects;
        GUIStyle style;
        ObjectGUIState object;

        Controls()
        {
            style.m_Font = &BenchFont();
            for (int i = 0; i < kLabels + kButtons; ++i)
            {
                contents.emplace_back(("Item " + std::to_string(i)).c_str());
                rects.emplace_back(float(10 + (i % 5) * 150), float(10 + (i / 5) * 14), 140.0f, 14.0f);
            }
        }
    };

    void RunPass(Controls& c, int type)
    {
        GUIState& state = GetSpecificGUIState(0);
        InputEvent& event = *state.m_CurrentEvent;
        event.Init(0);
        event.type = type;
        state.m_CanvasGUIState.BeginOnGUI(event);
        state.BeginOnGUI(c.object);
        for (int i = 0; i < kLabels; ++i)
            IMGUI::GUILabel(state, c.rects[size_t(i)], c.contents[size_t(i)], c.style);
        for (int i = kLabels; i < kLabels + kButtons; ++i)
            benchmark::DoNotOptimize(IMGUI::GUIButton(state, c.rects[size_t(i)], c.contents[size_t(i)], c.style));
        state.EndOnGUI();
        state.m_CanvasGUIState.EndOnGUI(event);
    }

    void GUIFrame250Controls(benchmark::State& state)
    {
        Controls c;
        for (auto _ : state)
        {
            RunPass(c, InputEvent::kLayout);
            RunPass(c, InputEvent::kRepaint);
        }
        state.SetItemsProcessed(state.iterations() * (kLabels + kButtons));
    }

    TextRenderingPrivate::TextMeshGenerator* Lookup(Controls& c, int i)
    {
        return TextRendering::GetITextRendering()->TMGenGet(c.contents[size_t(i)].m_Text, &BenchFont(), 0, TextRenderingPrivate::kAuto, 0.0f,
                                                            16.0f, 1.0f, true, true, ColorRGBA32(ColorRGBAf(0, 0, 0, 1)), 1.0f, 0, 0);
    }

    void Native250LookupsAndDraws(benchmark::State& state)
    {
        Controls c;
        Texture2D* white = builtintex::GetWhiteTexture();
        for (auto _ : state)
            for (int i = 0; i < kLabels + kButtons; ++i)
            {
                benchmark::DoNotOptimize(Lookup(c, i));
                if (white != nullptr)
                    DrawGUITexture(c.rects[size_t(i)], white, 0, 0, 0, 0, ColorRGBA32(ColorRGBAf(1, 1, 1, 1)), nullptr);
            }
        state.SetItemsProcessed(state.iterations() * (kLabels + kButtons));
    }

    void TextLookups250(benchmark::State& state)
    {
        Controls c;
        for (auto _ : state)
            for (int i = 0; i < kLabels + kButtons; ++i)
                benchmark::DoNotOptimize(Lookup(c, i));
        state.SetItemsProcessed(state.iterations() * (kLabels + kButtons));
    }
}

BENCHMARK(GUIFrame250Controls);
BENCHMARK(Native250LookupsAndDraws);
BENCHMARK(TextLookups250);
