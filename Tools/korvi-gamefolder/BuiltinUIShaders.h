#pragma once
// The canvas UI's built-in shader, written into the built-in resource file
// beside the others (BuiltinResourcesWriter.h) and named by the shader
// table, where the canvas's default material finds it:
//   - "UI/Default": _MainTex (plus _TextureSampleAdd, which turns an alpha-only
//     texture's colour white) times the vertex colour, blended by its
//     alpha. The depth test follows the global korvi_GUIZTestMode (the
//     canvas manager sets Always for overlays, LessEqual for canvases in
//     the cameras' queues); no depth writes, both faces.
#include <vector>

struct BuiltinShaderSource;

const char* const kBuiltinUIDefaultShaderName = "UI/Default";

enum
{
    kBuiltinUIDefaultShaderFileID = 10810
};

void AppendBuiltinUIShaderSources(std::vector<BuiltinShaderSource>& sources);
