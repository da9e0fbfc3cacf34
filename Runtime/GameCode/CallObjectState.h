#pragma once
// What a delayed call or a coroutine continuation tells its caller about its
// user data: kCallObjectStateFinished means the call is done with it and its
// cleanup may run.
enum CallObjectState
{
    kCallObjectStateNone = 0,
    kCallObjectStateFinished = 1
};
