#pragma once
// From shader text to a runtime shader: the parse, then the construction of
// sub-shaders, passes, render states, programs and sub-programs from the
// parsed model, checked against the device (passes and variants it cannot
// run are dropped; sub-programs are read from the shader's GPU program blob
// when it has one). Runs on the thread that loads the shader, one parse at a
// time (the parser is process-wide).
#include <cstddef>
#include "Runtime/Shaders/ShaderImpl/IntShader.h"

namespace Prismel
{
struct ParserSubProgram;
struct ParserProgram;
class Program;
class SubProgram;

// The stereo constant buffers' names (set up at start-up with the property names).
struct StereoGlobalsConstantBuffer { static FastPropertyName kShaderPropertyName, kInternalStereoPropertyName; enum { kExpectedSize = 1088 }; };
struct StereoEyeIndexConstantBuffer { static FastPropertyName kShaderPropertyName, kInternalStereoPropertyNames[2]; enum { kExpectedSize = 16 }; };
struct DrawCallInfoConstantBuffer { static FastPropertyName kShaderPropertyName; enum { kExpectedSize = 16 }; };

}

// The runtime shader, or null; parsedOut receives the parsed model in any
// case (the caller deletes it).
Prismel::IntShader* ParseShader(const char* text, size_t length, ShaderDependencies& dependencies, bool baked, Prismel::ParserShader*& parsedOut,
    ShaderErrors& errors, int renderer, const Shader* shader);
// The second half of ParseShader: the runtime shader of a model PreParseShader
// made into errors (null when there is none, or errors holds an error).
Prismel::IntShader* BuildParsedShader(const Prismel::ParserShader* parsed, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors,
    const Shader* shader);
