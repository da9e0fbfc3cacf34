#pragma once
// Names and numbers of the values the engine supplies to shaders: per-object
// matrices, built-in matrices, vectors and textures. Numbers index the
// device's BuiltinShaderParamValues. The lookup tables exist between
// InitializeBuiltinShaderParamNames and CleanupBuiltinShaderParamNames
// (main thread, engine start-up and shutdown).
#include <string>

enum
{
    kShaderInstanceMatCount = 6,
    kBuiltinMatrixParamCount = 19,
    kBuiltinVectorParamCount = 123,
    kBuiltinTexEnvParamCount = 25
};

void InitializeBuiltinShaderParamNames();
void CleanupBuiltinShaderParamNames();

// True (and the number, when number is not null) for a name or alias of the table.
bool IsShaderInstanceMatrixParam(const char* name, int* number);
bool IsVectorBuiltinParam(const char* name, int* number);
bool IsMatrixBuiltinParam(const char* name, int* number);
bool IsTexEnvBuiltinParam(const char* name, int* number);

// "<noninit>" outside the table.
const char* GetShaderInstanceMatrixParamName(int number);
const char* GetBuiltinMatrixParamName(int number);
const char* GetBuiltinVectorParamName(int number);
const char* GetBuiltinTexEnvParamName(int number);

bool IsBuiltinArrayName(const char* name);
int GetBuiltinVectorParamArraySize(int number);
int GetBuiltinMatrixParamArraySize(int number);

// 0-7 for "VERTEX" ... "TANGENT" in any letter case; -1 otherwise.
int GetShaderChannelFromName(const std::string& name);

// The GLSL built-in uniforms the GL device maps to engine names.
struct GLSLBuiltinRemap
{
    const char* glslName;
    const char* engineName;
};
enum { kGLSLBuiltinRemapCount = 5 };
const GLSLBuiltinRemap* GetGLSLPropertyNameRemap();
