#pragma once
// The hand-written bodies of the download, hash, colour-parsing, event-queue
// and asynchronous-operation calls of the script API. The generated thunks
// call them after the thread check; a body never raises: it records the
// exception and returns, so its temporary strings and arrays are gone when
// the thunk raises.
//
// A download handle (KorviEngine.WWW) keeps the native download in its first
// field. Every download call but the two constructors and DestroyWWW goes
// through the handle check: a null handle or one whose download was
// destroyed records "WWW class has already been disposed.". A target built
// without the download client (no libcurl) answers every download call as
// failed: the constructors record System.NotSupportedException-like errors
// and the queries the disposed text.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Mono/MonoUtility.h"

class AsyncOperation;
class Texture2D;
class WWW;
struct ColorRGBA32;
struct Hash128;

namespace WWWScriptBindings
{
    // The download behind a handle, or null with the disposed exception recorded.
    WWW* GetWWWChecked(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);

    void InitWWW(ScriptingObjectPtr self, ICallString url, ScriptingArrayPtr postData, ScriptingArrayPtr headers,
                 ScriptingExceptionRecord& exception);
    void InitCachedWWW(ScriptingObjectPtr self, ICallString url, Hash128& hash, uint32_t crc, ScriptingExceptionRecord& exception);
    // The handle forgets its download first, so a second call finds nothing.
    void DestroyWWW(ScriptingObjectPtr self, bool cancel, ScriptingExceptionRecord& exception);
    bool GetIsDone(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    float GetProgress(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    float GetUploadProgress(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    int GetBytesDownloaded(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    int GetSize(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetURLOfDownload(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetError(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetResponseHeadersString(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    int GetThreadPriority(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void SetThreadPriority(ScriptingObjectPtr self, int priority, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetBytes(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetAssetBundle(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetTexture(ScriptingObjectPtr self, bool markNonReadable, ScriptingExceptionRecord& exception);
    void LoadImageIntoTexture(ScriptingObjectPtr self, ScriptingObjectOfType<Texture2D> texture, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetAudioClipInternal(ScriptingObjectPtr self, bool threeD, bool stream, int audioType,
                                            ScriptingExceptionRecord& exception);
    // Blocks the main thread until the download is done (as scripts expect of it).
    ScriptingStringPtr GetURL(ICallString url, ScriptingExceptionRecord& exception);

    void GetGlobalEventQueue(void*& value, ScriptingExceptionRecord& exception);
    ScriptingStringPtr Hash128ToScriptString(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, ScriptingExceptionRecord& exception);
    void ParseHash128(ICallString text, Hash128& value, ScriptingExceptionRecord& exception);
    bool DoTryParseHtmlColor(ICallString text, ColorRGBA32& color, ScriptingExceptionRecord& exception);
}

namespace AsyncOperationBindings
{
    // The negative-priority error, then 0 is stored.
    void SetPriority(AsyncOperation& self, int value, ScriptingExceptionRecord& exception);
    // From the handle's finalizer: drops the handle's reference once.
    void InternalDestroy(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
}
