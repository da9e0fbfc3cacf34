#pragma once
// The context of the one parse that runs at a time: the model being filled,
// the messages, the device renderer, the token string pool and the current
// line. The scanner and the grammar's actions reach it through these
// functions; PreParseShader sets it up and tears it down.
#include <cstddef>

class ShaderErrors;

namespace Prismel
{
struct ParserShader;

// NUL-terminated copy of a token's text from the parse's string pool.
char* AllocateParserString(const char* text, size_t length);
void FreeParserString(char* text);
float ParserStringToFloat(const char* text);

int GetParserLine();
void SetParserLine(int line);
// Saturates at the largest int.
void AdvanceParserLine(int lines);

// A directive's message on the current line.
void AddParserMessage(const char* message, bool warning);
// A scanner failure: recorded as a parse error; the parse then fails.
void RecordScannerFailure(const char* message);

// The scanner's buffers, on the shader label.
void* ParserBufferAllocate(size_t size);
void* ParserBufferReallocate(void* pointer, size_t size);
void ParserBufferFree(void* pointer);

ShaderErrors* GetParserErrors();
ParserShader* GetParserShader();
int GetParserRenderer();
}

void SetupLexer(const char* text, size_t length);
int yylex();
void TearDownLexer();
bool ScannerFailed();
void yyerror(const char* message);
