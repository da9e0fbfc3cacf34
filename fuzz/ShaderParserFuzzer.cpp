// Shader text through the scanner, the grammar and the parsed model, on the
// OpenGL ES 2 renderer. Any byte string must end in a result of 0, 1 or 2
// without a crash, a leak or a read past the text; a successful parse must
// hand back a model that can be walked and deleted, and a second parse
// after any input must start clean.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ParserStateStack.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    ShaderErrors errors;
    Prismel::ParserShader* shader = PreParseShader(reinterpret_cast<const char*>(data), size, 8, errors);
    const int result = GetLastShaderParseResult();
    if (result < 0 || result > 2 || (shader != nullptr) != (result == 0) || Prismel::ParserStateStackSize() != 0)
        abort();
    if (shader != nullptr)
    {
        size_t passes = 0;
        for (const Prismel::ParserSubShader* sub : shader->subShaders)
            passes += sub->passes.size();
        (void)passes;
        delete shader;
    }
    return 0;
}
