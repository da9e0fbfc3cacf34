#pragma once
// The GL debug layer's shell as the player uses it: its log and call log do
// nothing while GraphicsCapsGLES::debugStateVerification is off, which
// capability detection always leaves so. The error reporting beside it is
// real (AssertGLES.h).
class DebugGLES
{
public:
    void Init() {}
    void Log(const char* message) { (void)message; }
    void LogApiCall(const char* call) { (void)call; }
};
