#pragma once
// The environment a pass is applied in: the enabled shader keywords and a
// property sheet of values the current camera, light or render loop set
// (the global sheet of every lookup while the pass is applied), plus two
// switches. Render loops keep and copy their own contexts; the process-wide
// g_SharedPassContext serves where no loop has one (grab passes publish into
// it; render states are first built against it). It exists between
// ShaderPassContextInitialize and ShaderPassContextCleanup (graphics start-up
// and shutdown). Main thread; a loop's own context belongs to its loop.
#include <cstdint>
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

struct ShaderPassContext
{
    ShaderPassContext();
    ShaderPassContext(const ShaderPassContext&) = delete;
    ShaderPassContext& operator=(const ShaderPassContext&) = delete;

    // Values, not shared state: the copy's sheet is its own.
    void CopyFrom(const ShaderPassContext& other);

    uint32_t word = 0;
    ShaderKeywordSet keywords;
    ShaderPropertySheet properties;
    // Off: a pass sets only its stencil reference, not its stencil state.
    bool stencilEnabled = true;
    // On: variant selection runs in render jobs, so unsupported variants
    // stay in shared programs rather than being removed under other jobs.
    bool jobifiedRendering = false;
};

// Null outside the graphics start-up and shutdown bracket.
extern ShaderPassContext* g_SharedPassContext;

void ShaderPassContextInitialize();
void ShaderPassContextCleanup();
