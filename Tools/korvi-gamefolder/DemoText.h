#pragma once
// The demo's text (korvi-gamefolder --text).
//
// The built-in resource file gets the built-in font rows: "Font.shader"
// ("GUI/Text Shader", BuiltinPostLayerShaders.h) and, all named
// "Arial.ttf", the dynamic Font of Liberation Sans Regular's bytes (16 px),
// its Material on that shader and its atlas Texture2D.
//
// The scene gets:
//   - a GUILayer on the camera, when it has none;
//   - the game object "TextKorvi" above the demo's cube: a MeshRenderer with
//     one empty material slot (the font's material fills it) and a TextMesh
//     "Korvi" in "DemoFont", anchored upper centre, its character size
//     making the word about a fifth of the screen wide;
//   - the game object "FrameText" at the screen's lower right (position
//     (1, 0)) with a GUIText kDemoFrameText in the built-in font, magenta,
//     anchored lower right, kDemoFrameTextOffset pixels in from the corner;
//   - the dynamic Font kDemoFontName (16 px) with DejaVu Sans Bold's bytes
//     as its font data and kDemoFontFallbacks as its names: the embedded
//     face first, then installed Liberation Sans for what it lacks and
//     WenQuanYi Micro Hei for CJK; its Material on the built-in
//     "Font.shader" and its atlas Texture2D, all three named kDemoFontName.
// The objects live as long as this holder.
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class Object;
class SerializedFileWriter;
struct BuiltinResourceRow;

enum
{
    kBuiltinFontMaterialFileID = 10100,
    kBuiltinFontShaderFileID = 10101,
    kBuiltinFontFileID = 10102,
    kBuiltinFontTextureFileID = 10103,
    // In the scene.
    kDemoTextGUILayerLocalID = 2100,
    kDemoTextMeshFirstLocalID = 2101,  // game object, transform, mesh renderer, text mesh
    kDemoFrameTextFirstLocalID = 2105,  // game object, transform, GUI text
    kDemoFontLocalID = 2108,
    kDemoFontMaterialLocalID = 2109,
    kDemoFontTextureLocalID = 2110,
    kDemoFrameTextScriptLocalID = 2111,  // FrameText's script asset, then its component
};

const char* const kDemoTextMeshName = "TextKorvi";
const char* const kDemoFrameTextName = "FrameText";
const char* const kDemoFrameText = "Korvi text";
const char* const kDemoFontName = "DemoFont";
const char* const kDemoFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kDemoFontFallbacks[] = {"Liberation Sans", "WenQuanYi Micro Hei"};
const int kDemoFontSize = 16;
const Vector2f kDemoFrameTextOffset(-12.0f, 12.0f);
// Magenta: no other object of the demo's lower right corner has it.
const ColorRGBA32 kDemoFrameTextColor(255, 0, 255, 255);
const Vector3f kDemoTextMeshPosition(0.0f, 1.8f, 5.0f);
const float kDemoTextMeshCharacterSize = 0.45f;

// The built-in font rows (false, with error, when Liberation Sans is not installed).
bool AppendBuiltinFontRows(std::vector<BuiltinResourceRow>& rows, std::string* error);
// The demo font's data, kDemoFontFile (false, with error, when DejaVu Sans Bold is not installed).
bool ReadDemoFontData(std::vector<uint8_t>& data, std::string* error);

struct FirstSceneScript;
class MonoScript;

class DemoTextSceneObjects
{
public:
    // With a game assembly the GUIText also carries Demo/Scripts/FrameText.cs.
    DemoTextSceneObjects(SerializedFileWriter& scene, GameObject& camera, const std::vector<uint8_t>& demoFontData, const FirstSceneScript& script);
    ~DemoTextSceneObjects();
    DemoTextSceneObjects(const DemoTextSceneObjects&) = delete;
    DemoTextSceneObjects& operator=(const DemoTextSceneObjects&) = delete;

private:
    GameObject* m_TextMesh;
    GameObject* m_FrameText;
    std::vector<Object*> m_DemoFont;  // font, material, texture
    MonoScript* m_FrameTextScript = nullptr;
};
