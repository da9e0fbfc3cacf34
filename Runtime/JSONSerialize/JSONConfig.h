#pragma once
// How the JSON transferers use rapidjson: its asserts become the engine's
// (a document is never asked for a kind it does not hold: callers check
// first), and the parser is told nothing about SIMD so that the same code
// runs on both targets.
#include "Runtime/Utilities/LogAssert.h"

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) do { if (!(x)) AssertString("JSON document misuse: " #x); } while (0)
#endif

// The text writers put NaN and the infinities as the tokens NaN, Infinity and
// -Infinity (rapidjson's kWriteNanAndInfFlag, 2). It is the compile-time
// default because the indenting writer of this rapidjson version passes no
// flags of its own to the writer it derives from.
#ifndef RAPIDJSON_WRITE_DEFAULT_FLAGS
#define RAPIDJSON_WRITE_DEFAULT_FLAGS 2
#endif
