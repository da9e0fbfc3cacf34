#pragma once
// Turns GL error state into engine log entries. GL holds errors until read;
// CheckErrorGLES drains at most kMaxReportedErrors + 1 of them, so a broken
// driver cannot flood the log.
class ApiGLES;

enum { kMaxReportedErrorsGLES = 10 };

// Nothing when the entry table has no glGetError.
void CheckErrorGLES(const ApiGLES* api, const char* message, const char* file, long line);
// "<message>: <text>", or the text alone for a null message, as an assertion entry.
void LogGLES(const char* message, const char* text, const char* file, long line);
// Logs "no current context" when no GL context is current.
void PreApiCallChecksGLES(const ApiGLES* api, const char* message, const char* file, long line);
// The GL error's text ("Unknown error" for values GL does not define).
const char* GetGLErrorStringGLES(unsigned error);

#define GLES_CHECK(api, message) CheckErrorGLES(api, message, __FILE__, __LINE__)
