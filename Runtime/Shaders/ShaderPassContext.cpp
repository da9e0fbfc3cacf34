/*
 * Builds and copies pass contexts and manages the shared one, whose null check makes a repeated
 * initialize keep the existing object.
 */
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Allocator/MemoryMacros.h"

ShaderPassContext* g_SharedPassContext = nullptr;

ShaderPassContext::ShaderPassContext() : properties(kMemShader)
{
}

void ShaderPassContext::CopyFrom(const ShaderPassContext& other)
{
    word = other.word;
    keywords = other.keywords;
    // The sheet's own CopyFrom duplicates the values together with both hashes.
    properties.CopyFrom(other.properties);
    stencilEnabled = other.stencilEnabled;
    jobifiedRendering = other.jobifiedRendering;
}

void ShaderPassContextInitialize()
{
    if (g_SharedPassContext == nullptr)
        g_SharedPassContext = KORVI_NEW(ShaderPassContext, kMemShader)();
}

void ShaderPassContextCleanup()
{
    if (g_SharedPassContext != nullptr)
        KORVI_DELETE(g_SharedPassContext, kMemShader);
}
