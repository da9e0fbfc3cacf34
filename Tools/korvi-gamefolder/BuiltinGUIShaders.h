#pragma once
// The immediate-mode GUI's built-in shaders, written into the built-in
// resource file beside the others (BuiltinResourcesWriter.h) and named by
// the shader table. Each cuts its output by the GUI clip texture
// ("_GUIClipTexture", opaque inside, transparent one-texel border) sampled
// at korvi_GUIClipTextureMatrix times the vertex's GUI position (its
// model-view position: controls draw in GUI pixels, text shifted by the view
// matrix), so what falls outside the current clip rectangle vanishes:
//   - "Hidden/Internal-GUITextureClip": _MainTex times the vertex colour,
//     blended by its alpha (backgrounds, images, selection rectangles);
//   - "Hidden/Internal-GUITextureClipText": the vertex colour with its alpha
//     times the glyph atlas's alpha (Alpha8: the coverage), blended;
//   - "Hidden/Internal-GUITextureBlit": _MainTex times the vertex colour
//     written as it is where the clip lets it through (blended by the clip
//     alone).
// No depth test or writes, both faces (GUI space runs downwards).
#include <cstdint>
#include <vector>

struct BuiltinShaderSource;

const char* const kBuiltinGUIClipShaderName = "Hidden/Internal-GUITextureClip";
const char* const kBuiltinGUIClipTextShaderName = "Hidden/Internal-GUITextureClipText";
const char* const kBuiltinGUIBlitShaderName = "Hidden/Internal-GUITextureBlit";

enum
{
    kBuiltinGUIClipShaderFileID = 10790,
    kBuiltinGUIClipTextShaderFileID = 10791,
    kBuiltinGUIBlitShaderFileID = 10792
};

// The three shaders' sources, appended in the order above.
void AppendBuiltinGUIShaderSources(std::vector<BuiltinShaderSource>& sources);
