/*
 * Turns a shader text into a ParserShader by running one yyparse over state held in file-level
 * globals. PreParseShader takes the lock, fills those globals, pushes a default state and starts
 * the lexer; the scanner and grammar then reach the model, messages, strings and line through the
 * Prismel functions here. Teardown runs on success and failure alike, so the next parse finds an
 * empty state stack and null error and shader pointers.
 */
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ParserStateStack.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserContext.h"
#include "Runtime/Utilities/Word.h"

int yyparse();
void ParserDiscardPendingPrograms();

namespace
{
    ShaderErrors* g_ParserCurrentErrors = nullptr;
    Prismel::ParserShader* g_ParserCurrentShader = nullptr;
    int g_ParserCurrentRendererType = 0;
    StackAllocator* g_ParserAllocator = nullptr;
    int s_ParserLine = 1;
    int s_LastParseResult = 0;
    // Shader loading parses on one thread; the lock keeps a second caller
    // from corrupting the globals rather than racing them.
    std::mutex s_ParseLock;

    enum { kStringPoolSize = 0x8000 };
    bool s_FailScannerAllocations = false;
}

void SetShaderScannerAllocationFailure(bool fail)
{
    s_FailScannerAllocations = fail;
}

namespace Prismel
{
char* AllocateParserString(const char* text, size_t length)
{
    char* copy = g_ParserAllocator != nullptr ? static_cast<char*>(g_ParserAllocator->Allocate(length + 1, alignof(void*))) : nullptr;
    // The pool's overflow may fail; the pool also frees blocks of its overflow label.
    if (copy == nullptr)
        copy = static_cast<char*>(KORVI_MALLOC(kMemTempOverflow, length + 1));
    // The source need not be NUL-terminated; the terminator is added here, hence the extra byte in
    // both allocations.
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void FreeParserString(char* text)
{
    if (text == nullptr)
        return;
    if (g_ParserAllocator != nullptr)
        g_ParserAllocator->Deallocate(text);
    else
        KORVI_FREE(kMemTempOverflow, text);
}

float ParserStringToFloat(const char* text)
{
    return SimpleStringToFloat(text);
}

int GetParserLine() { return s_ParserLine; }
void SetParserLine(int line) { s_ParserLine = line; }
void AdvanceParserLine(int lines)
{
    // Comparing against INT_MAX - lines avoids signed overflow: at INT_MAX - 2, adding 5 gives
    // INT_MAX. Expects lines to be zero or more.
    s_ParserLine = s_ParserLine > INT_MAX - lines ? INT_MAX : s_ParserLine + lines;
}

void AddParserMessage(const char* message, bool warning)
{
    if (g_ParserCurrentErrors != nullptr)
        g_ParserCurrentErrors->AddShaderError(message, s_ParserLine, warning);
}

void RecordScannerFailure(const char* message)
{
    // This only records the message; PreParseShader turns the failure into a result through
    // ScannerFailed().
    yyerror(message);
}

void* ParserBufferAllocate(size_t size)
{
    return s_FailScannerAllocations ? nullptr : KORVI_MALLOC_NULL(kMemShader, size);
}

void* ParserBufferReallocate(void* pointer, size_t size)
{
    // Returning before the realloc leaves the old block valid and still owned by the caller.
    if (s_FailScannerAllocations)
        return nullptr;
    return realloc_internal(pointer, size, 16, kMemShader, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}

void ParserBufferFree(void* pointer)
{
    if (pointer != nullptr)
        KORVI_FREE(kMemShader, pointer);
}

ShaderErrors* GetParserErrors() { return g_ParserCurrentErrors; }
ParserShader* GetParserShader() { return g_ParserCurrentShader; }
int GetParserRenderer() { return g_ParserCurrentRendererType; }
}

void yyerror(const char* message)
{
    std::string text = "Parse error: ";
    text += message;
    if (g_ParserCurrentErrors != nullptr)
        g_ParserCurrentErrors->AddShaderError(text, s_ParserLine, false);
}

int GetLastShaderParseResult()
{
    return s_LastParseResult;
}

Prismel::ParserShader* PreParseShader(const char* text, size_t length, int renderer, ShaderErrors& errors)
{
    // Held until return. The mutex is not recursive, so nothing called during a parse may call
    // PreParseShader.
    std::lock_guard<std::mutex> lock(s_ParseLock);
    // The casts matter where char is signed: 0xEF would otherwise compare as a negative number.
    if (length > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB
        && static_cast<unsigned char>(text[2]) == 0xBF)
    {
        text += 3;
        length -= 3;
    }
    g_ParserCurrentRendererType = renderer;

    Prismel::ParserShaderState defaultState;
    Prismel::CreateDefaultShaderState(defaultState);
    {
        AutoScopeRoot root(gPrismelContainer);
        // The 99 spaces are filler; clear() below removes them before parsing starts.
        LastParsedShaderName().assign(99, ' ');
        Prismel::PushParserState(&defaultState);
    }
    g_ParserCurrentErrors = &errors;
    LastParsedShaderName().clear();
    g_ParserCurrentShader = new Prismel::ParserShader();
    g_ParserAllocator = KORVI_NEW(StackAllocator, kMemShader)(kStringPoolSize, kMemTempOverflow, "ALLOC_TEMP_STRINGS");

    SetupLexer(text, length);
    int result = ScannerFailed() ? 1 : yyparse();
    // The grammar may accept what it got before the scanner failed, so a 0 is turned into 1; a 2
    // stays.
    if (result == 0 && ScannerFailed())
        result = 1;
    TearDownLexer();
    ParserDiscardPendingPrograms();
    // Deleted after the two calls above, because FreeParserString needs the pool alive for any
    // string they release.
    KORVI_DELETE(g_ParserAllocator, kMemShader);
    s_LastParseResult = result;

    {
        AutoScopeRoot root(gPrismelContainer);
        ShaderErrors copy = errors;
        errors = copy;
        KorviStr name = LastParsedShaderName();
        LastParsedShaderName() = name;
    }
    g_ParserCurrentErrors = nullptr;
    Prismel::ParserShader* parsed = g_ParserCurrentShader;
    g_ParserCurrentShader = nullptr;
    // A failed parse can leave nested states behind. Those are deleted, but the bottom entry is
    // the local defaultState and must only be popped: with four entries, three are deleted.
    while (Prismel::ParserStateStackSize() > 1)
        delete Prismel::PopParserState();
    Prismel::PopParserState();
    {
        AutoScopeRoot root(gPrismelContainer);
        Prismel::ClearParserStateStack();
    }
    if (result != 0)
    {
        // The partly filled model is dropped; the caller still has the messages in errors.
        delete parsed;
        return nullptr;
    }
    return parsed;
}
