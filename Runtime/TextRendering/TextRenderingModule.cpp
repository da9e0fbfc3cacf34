#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/TextRendering/Font.h"

void RegisterClass_Font();

namespace
{
    TextRenderingModule* s_Module = nullptr;

    void RegisterTextRenderingClasses(ClassRegistrationContext& context)
    {
        // The module's order: Font, GUIText, TextMesh. The two not built yet
        // are registered by the registry's list of unbuilt classes.
        ValidateRegisteredClassID(context, 128, "Font");
        RegisterClass_Font();
    }
}

// The text meshes' generator is not built yet: its three calls have no
// generator to hand on to and answer nothing.
TextMeshGenerator* TextRenderingModule::TMGenGet(const UTF16String&, TextRendering::Font*, int, int, float, float, float, bool, bool,
                                                 ColorRGBA32, float, int, int)
{
    return nullptr;
}

Vector2f TextRenderingModule::TMGenGetCursorPosition(TextMeshGenerator*, const Rectf&, int) { return Vector2f(0.0f, 0.0f); }

int TextRenderingModule::TMGenGetCursorIndexAtPosition(TextMeshGenerator*, const Rectf&, const Vector2f&) { return 0; }

void TextRenderingModule::TMGenFlush() {}

int TextRenderingModule::FontGetNumCharactersThatFitWithinWidth(TextRendering::Font* font, const UTF16String& text, float width, int size,
                                                                uint32_t style)
{
    if (font == nullptr)
        return 0;
    return static_cast<TextRenderingPrivate::Font*>(font)->GetNumCharactersThatFitWithinWidth(text, width, size, style);
}

void InitializeTextRenderingModule()
{
    if (s_Module == nullptr)
        s_Module = new TextRenderingModule();
    TextRendering::SetITextRendering(s_Module);
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Register(&TextRenderingPrivate::Font::LoadAllFonts);
}

void CleanupTextRenderingModule()
{
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Unregister(&TextRenderingPrivate::Font::LoadAllFonts);
    TextRendering::SetITextRendering(nullptr);
    delete s_Module;
    s_Module = nullptr;
}

void RegisterModule_TextRendering()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterTextRenderingClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeTextRenderingModule);
    manager.m_CleanupCallbacks.Register(&CleanupTextRenderingModule);
}
