#pragma once
// The parser's stack of render states: each nested block (Category,
// SubShader, Pass, Material, Fog, Stencil) works on a copy of the state on
// top. Created by the shader system's start-up, used by one parse at a time.
namespace Prismel
{
struct ParserShaderState;

void CreateParserStateStack();
void DestroyParserStateStack();
void PushParserState(ParserShaderState* state);
// The state on top; never empty while a parse runs.
ParserShaderState* TopParserState();
// Removes the top state and returns it; the caller deletes it.
ParserShaderState* PopParserState();
int ParserStateStackSize();
// Empties the stack and gives its storage back.
void ClearParserStateStack();
}
