/*
 * Connects the text-mesh cache and the fonts to the rest of the engine. Calls through the
 * ITextRendering interface are passed on to TextMeshGenerator and Font, with null generators and
 * fonts answered here. The module manager gets a class registration and a start and stop pair; the
 * start publishes one module object and hooks static functions into the frame, scene-load and
 * device callbacks, and the stop removes the same hooks before it deletes the object.
 */
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"

void RegisterClass_Font();
void RegisterClass_GUIText();
void RegisterClass_TextMesh();

namespace
{
    // Owned by the two functions below: created by Initialize, deleted and reset to null by
    // Cleanup.
    TextRenderingModule* s_Module = nullptr;

    void RegisterTextRenderingClasses(ClassRegistrationContext& context)
    {
        // The module's order: Font, GUIText, TextMesh.
        ValidateRegisteredClassID(context, 128, "Font");
        // Each class ID is validated against its name just before that class is registered.
        RegisterClass_Font();
        ValidateRegisteredClassID(context, 132, "GUIText");
        RegisterClass_GUIText();
        ValidateRegisteredClassID(context, 102, "TextMesh");
        RegisterClass_TextMesh();
    }
}

TextMeshGenerator* TextRenderingModule::TMGenGet(const UTF16String& text, TextRendering::Font* font, int anchor, int alignment, float width,
                                                 float tabSize, float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color,
                                                 float pixelScale, int fontSize, int fontStyle)
{
    // The interface knows only the public Font type. The unchecked cast relies on every such font
    // being a TextRenderingPrivate::Font.
    return TextMeshGenerator::Get(text, static_cast<TextRenderingPrivate::Font*>(font), anchor, alignment, width, tabSize, lineSpacing, richText,
                                  pixelCorrect, color, pixelScale, fontSize, fontStyle);
}

Vector2f TextRenderingModule::TMGenGetCursorPosition(TextMeshGenerator* generator, const Rectf& rect, int index)
{
    // With no generator the cursor is at (0, 0), not at the rectangle's corner.
    return generator != nullptr ? generator->GetCursorPosition(rect, index) : Vector2f(0.0f, 0.0f);
}

int TextRenderingModule::TMGenGetCursorIndexAtPosition(TextMeshGenerator* generator, const Rectf& rect, const Vector2f& position)
{
    return generator != nullptr ? generator->GetCursorIndexAtPosition(rect, position) : 0;
}

void TextRenderingModule::TMGenFlush() { TextMeshGenerator::Flush(); }

int TextRenderingModule::FontGetNumCharactersThatFitWithinWidth(TextRendering::Font* font, const UTF16String& text, float width, int size,
                                                                uint32_t style)
{
    // Without a font no character fits, and the cast below is never followed through null.
    if (font == nullptr)
        return 0;
    return static_cast<TextRenderingPrivate::Font*>(font)->GetNumCharactersThatFitWithinWidth(text, width, size, style);
}

void InitializeTextRenderingModule()
{
    // A second call keeps the existing object and publishes it again.
    if (s_Module == nullptr)
        s_Module = new TextRenderingModule();
    TextRendering::SetITextRendering(s_Module);
    gPlayerLoopCallbacks.FontCacheGarbageCollection48 = &TextMeshGenerator::GarbageCollect;
    GlobalCallbacks::Get().didCompleteSceneLoad.Register(&TextMeshGenerator::Flush);
    // Re-created resources: every atlas rebuilt, then every text mesh re-applied.
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Register(&TextRenderingPrivate::Font::LoadAllFonts);
    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Register(&TextMeshGenerator::Flush);
}

void CleanupTextRenderingModule()
{
    GfxDevice::InitializeGfxDeviceResourcesCallbacks.Unregister(&TextRenderingPrivate::Font::LoadAllFonts);
    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Unregister(&TextMeshGenerator::Flush);
    GlobalCallbacks::Get().didCompleteSceneLoad.Unregister(&TextMeshGenerator::Flush);
    // The slot is cleared only if it still holds this module's function, so another one installed
    // since then survives.
    if (gPlayerLoopCallbacks.FontCacheGarbageCollection48 == &TextMeshGenerator::GarbageCollect)
        gPlayerLoopCallbacks.FontCacheGarbageCollection48 = nullptr;
    // Unpublished before the delete, so the interface getter cannot hand out a deleted module.
    TextRendering::SetITextRendering(nullptr);
    delete s_Module;
    s_Module = nullptr;
    // The flush hooks are gone by now, so the cache is emptied here by hand.
    TextMeshGenerator::Flush();
}

void RegisterModule_TextRendering()
{
    ModuleManager& manager = ModuleManager::Get();
    // Nothing is registered or started yet; the manager runs these functions later.
    manager.AddClassRegistration(&RegisterTextRenderingClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeTextRenderingModule);
    manager.m_CleanupCallbacks.Register(&CleanupTextRenderingModule);
}
