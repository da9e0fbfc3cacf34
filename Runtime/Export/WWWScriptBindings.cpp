/*
 * Binds script-side download handles to native WWW objects, and adds bindings for hashes, HTML
 * colours and async operations. A script wrapper holds the native pointer in its cached-pointer
 * slot: the Init functions fill it, DestroyWWW clears it, and the accessors between them fetch it
 * through GetWWWChecked. A failed lookup fills the exception record and the accessor returns a
 * neutral value such as 0, false or null. Accessors that expose raw content also turn cached
 * downloads away. Without the download client, a second set of the same functions stands in, so
 * callers link either way.
 */
#include "Runtime/Export/WWWScriptBindings.h"
#include <cstring>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/LogAssert.h"
#if !defined(KORVI_WITHOUT_WWW)
// Clips made of downloads come from the audio module, which exists wherever
// downloads do.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/WWWCached.h"
#endif

namespace
{
    // The generated source file this area's reports name.
    const char kWWWScriptBindingsSource[] = "artifacts/generated/common/runtime/UtilsBindings.gen";
    const char kDisposedText[] = "WWW class has already been disposed.";
    // Logged by RefuseCached rather than put in the exception record, so the script sees a null
    // result and carries on.
    const char kCachedDataText[] = "WWWCached data can only be accessed using the assetBundle property!";
    // Reported by GetBytes and GetURL, which hand content straight to scripts. The texture
    // functions raise nothing for the same policy and clear read flags instead.
    const char kPolicyText[] = "No valid crossdomain policy available to allow access";
    // The security policy that lets scripts read what was downloaded.
    const int kSecurityPolicyAllowed = 1;
    // Texture formats whose data decodes compressed (DXT1, DXT5 and its
    // variant); a texture without a format counts as ARGB32.
    const int kFormatDXT1 = 10, kFormatDXT5Last = 12;
    const int kFormatARGB32 = 5;

#if !defined(KORVI_WITHOUT_WWW)
    // The 1 is the element size in bytes. A length of 0 gives an empty array, which a script can
    // tell apart from the null that signals a refusal.
    ScriptingArrayPtr NewByteArray(size_t length)
    {
        return scripting_array_new(mono_get_byte_class(), 1, length);
    }
#endif
}

namespace WWWScriptBindings
{
#if !defined(KORVI_WITHOUT_WWW)
    // A null handle and a handle whose pointer was cleared by DestroyWWW end the same way: the
    // exception record is filled and null comes back. Execution continues after that, so each
    // caller has to test the result before using it.
    WWW* GetWWWChecked(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = self != nullptr ? static_cast<WWW*>(Scripting::GetCachedPtrFromScriptingWrapper(self)) : nullptr;
        if (download == nullptr)
            exception.Null("%s", kDisposedText);
        return download;
    }

    namespace
    {
        // A cached download serves only its bundle: raw access logs and gets nothing.
        bool RefuseCached(WWW& download)
        {
            // True means refused, and the message has been logged by then; callers return at once
            // with no result of their own to report.
            if (download.GetType() != WWW::kTypeCached)
                return false;
            KORVI_BINDING_ERROR(kWWWScriptBindingsSource, "%s", kCachedDataText);
            return true;
        }

        // Stores the new download in a handle, destroying one it still held
        // (a constructor run twice through reflection must not leak it).
        void StoreDownload(ScriptingObjectPtr self, WWW* download)
        {
            // The old pointer is read before the slot is overwritten and destroyed only after the
            // new one is in place, so the handle never refers to a destroyed download.
            WWW* previous = static_cast<WWW*>(Scripting::GetCachedPtrFromScriptingWrapper(self));
            Scripting::SetCachedPtrOnScriptingWrapper(self, download);
            if (previous != nullptr)
                WWW::Destroy(previous, true);
        }

        // Pairs of name and value; an unpaired last string is dropped and a
        // later pair of the same name replaces an earlier one. A null name
        // or value counts as empty.
        WWWHeaders HeadersFromPairs(ScriptingArrayPtr pairs)
        {
            WWWHeaders headers;
            const int count = pairs != nullptr ? scripting_array_length(pairs) : 0;
            // Testing i + 1 keeps the second read inside the array. With 5 strings, i takes 0 and
            // 2; at 4 the test 5 < 5 fails and the fifth string is left out. A null array has
            // count 0 and gives an empty set of headers.
            for (int i = 0; i + 1 < count; i += 2)
            {
                ICallString name(reinterpret_cast<ScriptingStringPtr>(GetScriptingArrayObjectElement(pairs, i)));
                ICallString value(reinterpret_cast<ScriptingStringPtr>(GetScriptingArrayObjectElement(pairs, i + 1)));
                headers[name.IsNull() ? std::string() : name.AsUTF8().str()] = value.IsNull() ? std::string() : value.AsUTF8().str();
            }
            return headers;
        }

        // The read flags a download without the cross-domain grant clears.
        void ApplySecurityPolicy(WWW& download, Texture2D& texture)
        {
            // Call this after the pixels are loaded into the texture. Without the grant it changes
            // two things: the flag of this texture, and a static flag shared by the whole player,
            // which nothing here sets back to true.
            if (download.GetSecurityPolicy() == kSecurityPolicyAllowed)
                return;
            texture.SetReadAllowed(false);
            Texture2D::s_ScreenReadAllowed = false;
        }
    }

    // Builds the request from script arguments and gives the handle ownership of it. GetWWWChecked
    // can't be used here, since a handle under construction normally has no download yet and would
    // be reported as disposed; only a null handle is an error.
    void InitWWW(ScriptingObjectPtr self, ICallString url, ScriptingArrayPtr postData, ScriptingArrayPtr headers,
                 ScriptingExceptionRecord& exception)
    {
        if (self == nullptr)
        {
            exception.NullObject();
            return;
        }
        const WWWHeaders sent = HeadersFromPairs(headers);
        const char* data = nullptr;
        // A length of -1 with null data means no post body. An empty array gives length 0 instead,
        // so the two cases reach WWW::Create as different arguments.
        int length = -1;
        if (postData != nullptr)
        {
            length = scripting_array_length(postData);
            // Points into the managed array itself; no copy is made at this level.
            data = static_cast<const char*>(scripting_array_element_ptr(postData, 0, 1));
        }
        // The local string keeps the characters behind c_str() alive for the whole call to
        // WWW::Create. A null URL is sent on as an empty one.
        const std::string address = url.IsNull() ? std::string() : url.AsUTF8().str();
        StoreDownload(self, WWW::Create(address.c_str(), data, length, sent));
    }

    // Same contract as InitWWW, but the object made is a WWWCached, identified by URL, hash and
    // crc. RefuseCached later limits which accessors will serve it.
    void InitCachedWWW(ScriptingObjectPtr self, ICallString url, Hash128& hash, uint32_t crc, ScriptingExceptionRecord& exception)
    {
        if (self == nullptr)
        {
            exception.NullObject();
            return;
        }
        const std::string address = url.IsNull() ? std::string() : url.AsUTF8().str();
        StoreDownload(self, new WWWCached(address.c_str(), hash, crc));
    }

    // A null handle is ignored without an exception. The slot is cleared before the download is
    // destroyed, so later accessors find null and report the handle as disposed instead of
    // reaching a dead object.
    void DestroyWWW(ScriptingObjectPtr self, bool cancel, ScriptingExceptionRecord&)
    {
        if (self == nullptr)
            return;
        WWW* download = static_cast<WWW*>(Scripting::GetCachedPtrFromScriptingWrapper(self));
        Scripting::SetCachedPtrOnScriptingWrapper(self, nullptr);
        WWW::Destroy(download, cancel);
    }

    bool GetIsDone(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr && download->IsDone();
    }

    float GetProgress(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? download->GetProgress() : 0.0f;
    }

    float GetUploadProgress(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? download->GetUploadProgress() : 0.0f;
    }

    // Reports the size at any moment, including while data is still arriving. GetSize below reads
    // the same value but gives 0 until HasDownloadedOrMayBlock agrees.
    int GetBytesDownloaded(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? static_cast<int>(download->GetSize()) : 0;
    }

    int GetSize(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr && download->HasDownloadedOrMayBlock() ? static_cast<int>(download->GetSize()) : 0;
    }

    ScriptingStringPtr GetURLOfDownload(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? scripting_string_new(download->GetUrl()) : nullptr;
    }

    // Null has two meanings, no error or a disposed handle; only the exception record tells them
    // apart.
    ScriptingStringPtr GetError(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        const char* error = download != nullptr ? download->GetError() : nullptr;
        return error != nullptr ? scripting_string_new(error) : nullptr;
    }

    ScriptingStringPtr GetResponseHeadersString(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? scripting_string_new(download->GetResponseHeaders().c_str()) : nullptr;
    }

    int GetThreadPriority(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? static_cast<int>(download->GetThreadPriority()) : 0;
    }

    void SetThreadPriority(ScriptingObjectPtr self, int priority, ScriptingExceptionRecord& exception)
    {
        if (WWW* download = GetWWWChecked(self, exception))
            download->SetThreadPriority(static_cast<ThreadPriority>(priority));
    }

    // The checks run in a fixed order: handle, cached type, policy, then completion. A download
    // without the grant therefore raises the security exception even while it is still running.
    // One that has an error skips the early empty return and yields whatever data it holds.
    ScriptingArrayPtr GetBytes(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        if (download == nullptr || RefuseCached(*download))
            return nullptr;
        if (download->GetSecurityPolicy() != kSecurityPolicyAllowed)
        {
            exception.Security("%s", kPolicyText);
            return nullptr;
        }
        // A running download has nothing complete to give yet.
        if (download->GetError() == nullptr && !download->IsDone())
            return NewByteArray(0);
        const uint8_t* data = download->GetData();
        // Null data forces the size to 0, which gives an empty array and skips the memcpy, so a
        // null source is never copied from.
        const size_t size = data != nullptr ? download->GetSize() : 0;
        ScriptingArrayPtr bytes = NewByteArray(size);
        if (size != 0)
            memcpy(scripting_array_element_ptr(bytes, 0, 1), data, size);
        return bytes;
    }

    // RefuseCached is left out on purpose of the type's rule: the bundle is the one thing a cached
    // download may serve.
    ScriptingObjectPtr GetAssetBundle(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        return download != nullptr ? Scripting::ScriptingWrapperFor(ExtractAssetBundle(*download)) : nullptr;
    }

    // Makes a new texture on each call, so a script that reads it twice gets two objects. The
    // refusals come first, so a disposed or cached download creates no texture.
    ScriptingObjectPtr GetTexture(ScriptingObjectPtr self, bool markNonReadable, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        if (download == nullptr || RefuseCached(*download))
            return nullptr;
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        // Reset and AwakeFromLoad complete the creation begun by Produce, before image data is
        // loaded into the object.
        texture->Reset();
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        if (download->IsDone())
        {
            const uint8_t* data = download->GetData();
            // An unfinished download takes the other branch, which passes null and 0 bytes. The
            // script still gets a texture, and the policy is not applied because no downloaded
            // pixels went into it.
            LoadMemoryBufferIntoTexture(*texture, data, data != nullptr ? download->GetSize() : 0, kLoadImageUncompressed, markNonReadable);
            ApplySecurityPolicy(*download, *texture);
        }
        else
            LoadMemoryBufferIntoTexture(*texture, nullptr, 0, kLoadImageUncompressed, markNonReadable);
        return Scripting::ScriptingWrapperFor(texture);
    }

    // Loads into a texture the script already owns. An unfinished download leaves that texture
    // untouched and raises nothing, while a null texture raises an exception whether or not the
    // download is done.
    void LoadImageIntoTexture(ScriptingObjectPtr self, ScriptingObjectOfType<Texture2D> texture, ScriptingExceptionRecord& exception)
    {
        WWW* download = GetWWWChecked(self, exception);
        if (download == nullptr || RefuseCached(*download))
            return;
        Texture2D* target = texture.GetPtr();
        if (target == nullptr)
        {
            exception.NullObject();
            return;
        }
        if (!download->IsDone())
            return;
        int format = target->GetTextureFormat();
        if (format == -1)
            format = kFormatARGB32;
        // The existing format decides how the new image is stored. Formats 10, 11 and 12 ask for
        // DXT compression; a texture reporting -1 becomes 5, falls outside that range and loads
        // uncompressed.
        const int compression = format >= kFormatDXT1 && format <= kFormatDXT5Last ? kLoadImageDXTCompress : kLoadImageUncompressed;
        const uint8_t* data = download->GetData();
        // The last argument marks the texture non-readable, so passing the negated current state
        // keeps the target as readable as it was.
        LoadMemoryBufferIntoTexture(*target, data, data != nullptr ? download->GetSize() : 0, compression, !target->IsReadable());
        ApplySecurityPolicy(*download, *target);
    }

    ScriptingObjectPtr GetAudioClipInternal(ScriptingObjectPtr self, bool, bool stream, int audioType, ScriptingExceptionRecord& exception)
    {
        // The audio module is looked up before the handle, so when there is none the result is
        // null with no exception, even for a disposed download. The unnamed bool parameter is
        // ignored.
        IAudio* audio = GetIAudio();
        if (audio == nullptr)
            return nullptr;
        WWW* download = GetWWWChecked(self, exception);
        if (download == nullptr || RefuseCached(*download))
            return nullptr;
        // The script names no compression: a download not streamed becomes a
        // plain sample once it is done.
        AudioClip* clip = audio->CreateAudioClipFromWWW(*download, stream, false, audioType);
        return clip != nullptr ? Scripting::ScriptingWrapperFor(clip) : nullptr;
    }

    // Fetches a URL synchronously: the calling thread waits in BlockUntilDone. The download is
    // never stored in a handle, so this function owns it and both the refused and the completed
    // path must reach the Destroy call at the end.
    ScriptingStringPtr GetURL(ICallString url, ScriptingExceptionRecord& exception)
    {
        const std::string address = url.IsNull() ? std::string() : url.AsUTF8().str();
        WWW* download = WWW::Create(address.c_str(), nullptr, -1, WWWHeaders());
        ScriptingStringPtr result = nullptr;
        if (download->GetSecurityPolicy() != kSecurityPolicyAllowed)
            exception.Security("%s", kPolicyText);
        else
        {
            download->BlockUntilDone();
            const bool complete = download->HasDownloadedOrMayBlock() && download->GetData() != nullptr;
            // The size is passed explicitly, so the data needs no terminating zero. A download
            // that did not complete or has no data gives an empty string; null is returned only
            // along with the security exception.
            result = complete ? scripting_string_new(reinterpret_cast<const char*>(download->GetData()), download->GetSize())
                              : scripting_string_new("");
        }
        WWW::Destroy(download, false);
        return result;
    }
#else
    // Built without the download client: every download is already disposed.
    WWW* GetWWWChecked(ScriptingObjectPtr, ScriptingExceptionRecord& exception)
    {
        // The functions below that call this discard its result or compare it with null, so they
        // raise the disposed exception and return their neutral value.
        exception.Null("%s", kDisposedText);
        return nullptr;
    }
    // Constructing and destroying a handle do nothing and raise nothing in this build; the script
    // first sees the exception when it uses an accessor.
    void InitWWW(ScriptingObjectPtr, ICallString, ScriptingArrayPtr, ScriptingArrayPtr, ScriptingExceptionRecord&) {}
    void InitCachedWWW(ScriptingObjectPtr, ICallString, Hash128&, uint32_t, ScriptingExceptionRecord&) {}
    void DestroyWWW(ScriptingObjectPtr, bool, ScriptingExceptionRecord&) {}
    bool GetIsDone(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { return GetWWWChecked(self, e) != nullptr; }
    float GetProgress(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { return GetWWWChecked(self, e) != nullptr ? 1.0f : 0.0f; }
    float GetUploadProgress(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { return GetProgress(self, e); }
    // The comparison converts to int, giving 0 because the lookup always returns null here.
    int GetBytesDownloaded(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { return GetWWWChecked(self, e) != nullptr; }
    int GetSize(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { return GetBytesDownloaded(self, e); }
    ScriptingStringPtr GetURLOfDownload(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return nullptr; }
    ScriptingStringPtr GetError(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return nullptr; }
    ScriptingStringPtr GetResponseHeadersString(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return nullptr; }
    int GetThreadPriority(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return 0; }
    void SetThreadPriority(ScriptingObjectPtr self, int, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); }
    ScriptingArrayPtr GetBytes(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return nullptr; }
    ScriptingObjectPtr GetAssetBundle(ScriptingObjectPtr self, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return nullptr; }
    ScriptingObjectPtr GetTexture(ScriptingObjectPtr self, bool, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); return nullptr; }
    void LoadImageIntoTexture(ScriptingObjectPtr self, ScriptingObjectOfType<Texture2D>, ScriptingExceptionRecord& e) { GetWWWChecked(self, e); }
    ScriptingObjectPtr GetAudioClipInternal(ScriptingObjectPtr self, bool, bool, int, ScriptingExceptionRecord& e)
    {
        GetWWWChecked(self, e);
        return nullptr;
    }
    // Takes no handle, so unlike its neighbours it raises nothing and simply returns empty text.
    ScriptingStringPtr GetURL(ICallString, ScriptingExceptionRecord&) { return scripting_string_new(""); }
#endif

    void GetGlobalEventQueue(void*& value, ScriptingExceptionRecord&)
    {
        // This player has no global event queue.
        value = nullptr;
    }

    ScriptingStringPtr Hash128ToScriptString(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, ScriptingExceptionRecord&)
    {
        // The temporary string returned by Hash128ToString lives until the end of this full
        // expression, so its c_str() stays valid for the call.
        return scripting_string_new(Hash128ToString(d0, d1, d2, d3).c_str());
    }

    void ParseHash128(ICallString text, Hash128& value, ScriptingExceptionRecord&)
    {
        const ScriptingUTF8Text utf8(text.GetScriptingString());
        value = StringToHash128(utf8.c_str(), utf8.size());
    }

    // The return value tells the script whether the text parsed; a failure raises no exception.
    bool DoTryParseHtmlColor(ICallString text, ColorRGBA32& color, ScriptingExceptionRecord&)
    {
        const ScriptingUTF8Text utf8(text.GetScriptingString());
        return TryParseHtmlColor(utf8.c_str(), color);
    }
}

namespace AsyncOperationBindings
{
    // A negative priority is logged and replaced rather than rejected: -3 is reported and then set
    // as 0. Values from 0 up pass through with no upper limit applied here.
    void SetPriority(AsyncOperation& self, int value, ScriptingExceptionRecord&)
    {
        if (value < 0)
        {
            KORVI_BINDING_ERROR(kWWWScriptBindingsSource, "%s", "Priority can't be set to negative value");
            value = 0;
        }
        self.SetPriority(value);
    }

    // Gives up the wrapper's reference instead of deleting the operation. Clearing the slot before
    // Release makes a repeated call harmless to the count: the second one reads null and releases
    // nothing.
    void InternalDestroy(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        if (self == nullptr)
            return;
        AsyncOperation* operation = static_cast<AsyncOperation*>(Scripting::GetCachedPtrFromScriptingWrapper(self));
        Scripting::SetCachedPtrOnScriptingWrapper(self, nullptr);
        if (operation != nullptr)
            operation->Release();
    }
}
