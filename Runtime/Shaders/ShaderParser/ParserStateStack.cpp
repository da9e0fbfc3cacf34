/*
 * Keeps a single process-wide stack of pointers to render states. Pushing creates the stack if
 * needed, while reading or popping a missing or empty one gives null. The stack never deletes the
 * states themselves.
 */
#include "Runtime/Shaders/ShaderParser/ParserStateStack.h"
#include <deque>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"

namespace Prismel
{
namespace
{
    typedef std::deque<ParserShaderState*, stl_allocator<ParserShaderState*, kMemShaderId> > StateStack;
    StateStack* s_Stack = nullptr;
}

void CreateParserStateStack()
{
    if (s_Stack == nullptr)
        s_Stack = KORVI_NEW(StateStack, kMemShader)();
}

void DestroyParserStateStack()
{
    KORVI_DELETE(s_Stack, kMemShader);
}

void PushParserState(ParserShaderState* state)
{
    CreateParserStateStack();
    s_Stack->push_back(state);
}

ParserShaderState* TopParserState()
{
    return s_Stack != nullptr && !s_Stack->empty() ? s_Stack->back() : nullptr;
}

ParserShaderState* PopParserState()
{
    if (s_Stack == nullptr || s_Stack->empty())
        return nullptr;
    ParserShaderState* top = s_Stack->back();
    s_Stack->pop_back();
    return top;
}

int ParserStateStackSize()
{
    return s_Stack != nullptr ? static_cast<int>(s_Stack->size()) : 0;
}

void ClearParserStateStack()
{
    if (s_Stack == nullptr)
        return;
    // Swapping with a local deque hands the old storage to it, to be released on return; the stack
    // object stays usable.
    StateStack empty;
    s_Stack->swap(empty);
}
}
