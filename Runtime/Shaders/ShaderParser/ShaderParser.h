#pragma once
// One parse of a shader text into the parsed model. Returns a new
// ParserShader owned by the caller, or null when the parse failed; messages
// (with their line numbers) go to errors. One parse at a time: the parse
// context, the scanner and the state stack are process-wide, and shader
// loading parses on one thread.
#include <cstddef>

class ShaderErrors;

namespace Prismel { struct ParserShader; }

Prismel::ParserShader* PreParseShader(const char* text, size_t length, int renderer, ShaderErrors& errors);
// The result of the last yyparse: 0 success, 1 syntax or scanner error, 2 stack exhausted.
int GetLastShaderParseResult();
// Test lever: the scanner's buffer allocations fail while set.
void SetShaderScannerAllocationFailure(bool fail);
