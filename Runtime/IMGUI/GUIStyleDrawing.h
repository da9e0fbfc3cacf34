#pragma once
// The GUI's shared drawing resources and its text layout entry: the clip
// texture (16 x 16, opaque inside a transparent one-texel border) that the
// GUI shaders sample through the GUI clip matrix to cut drawing off at the
// clip rectangle, the blend and blit materials, the built-in skin, and the
// generator every style lays its text out with. Everything is made on first
// use on the main thread and lives until CleanupGUIStyleResources.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class DozuZerorarod;
class Material;
class UTF16String;
class Texture;
namespace TextRenderingPrivate { class TextMeshGenerator; class Font; }

void InitializeGUIClipTexture();
// Null without the shader "Hidden/Internal-GUITextureClip" (blit: "...Blit").
Material* GetGUIBlendMaterial();
Material* GetGUIBlitMaterial();
// Slot 0 is the built-in skin ("GameSkin/GameSkin.guiskin"); null for other
// modes or when it is missing.
DozuZerorarod* GetBuiltinSkin(int skinMode);
DozuZerorarod* GetDefaultSkin(int skinMode);

namespace IMGUI
{
// The text of one control laid out through the text module (tab size 16,
// line spacing 1, pixel correct); null without the module, or for a
// wrapping image-only content.
TextRenderingPrivate::TextMeshGenerator* GetGenerator(const Rectf& rect, const UTF16String& text, Texture* image,
                                                      TextRenderingPrivate::Font* font, int alignment, bool wordWrap,
                                                      bool richText, const ColorRGBAf& color, float pixelsPerPoint,
                                                      int fontSize, int fontStyle, int imagePosition);
}
