// The arguments of an arrived remote procedure call, read from any bits
// into the parameters of a script's RPC method on the real managed runtime
// and the method invoked: texts, arrays with counts of any size, view IDs,
// vectors and a trailing NetworkMessageInfo, or a method that is not an
// RPC or does not exist.
//
// Input: byte 0 picks the method; the rest is the call's argument bits.
//
// No read may pass the message's end, and no array is made larger than
// the message could fill.
#include <cstddef>
#include <cstdint>
#include "External/RakNet/BitStream.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    NetworkView& View()
    {
        static NetworkView* s_View = [] {
            MonoManager& mono = FuzzStartManagedRuntimeOnce("korvi-fuzz-network-rpc-arguments");
            GameObject& object = CreateGameObject("Receiver", "Transform", "NetworkView", nullptr);
            MonoClass* receiver = mono.GetMonoClass("RPCReceiver", "Korvi.Tests");
            MonoMethod* add = receiver != nullptr ? mono_class_get_method_from_name(receiver, "Add", 1) : nullptr;
            if (add == nullptr)
                abort();
            void* arguments[] = {Scripting::ScriptingWrapperFor(&object)};
            MonoObject* exception = nullptr;
            InvokeManagedMethod(add, nullptr, arguments, &exception);
            if (exception != nullptr)
                abort();
            return object.QueryComponent<NetworkView>();
        }();
        return *s_View;
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzTurnOffLeakCheck(argc, argv);
    FuzzQuietLog();
    View();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    NetworkView& view = View();
    if (size < 1)
        return 0;
    static const char* const kMethods[] = {"Hello", "Count", "Values", "Plain", "Nowhere"};
    RakNet::BitStream stream(data + 1, size - 1);
    NetworkMessageInfo info;
    info.timestamp = 1.0;
    info.sender = 1;
    view.InvokeRPC(kMethods[data[0] % 5], stream, info);
    if (stream.GetNumberOfUnreadBits() > (size - 1) * 8)
        abort();
    return 0;
}
