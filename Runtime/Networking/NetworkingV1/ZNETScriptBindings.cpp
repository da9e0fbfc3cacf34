/*
 * Puts script-facing functions in front of the network library and the configuration records it
 * takes. One group builds and frees native records whose pointer sits in a script object: StoreNew
 * swaps a record in and Dispose swaps it out. The other group fetches the running library through
 * Library(), brings the script's ints and arrays into the library's narrower types, makes one
 * library call and widens the results back. Without a started manager that fetch records an
 * exception and the function returns a neutral value, leaving its output arguments as they were.
 * The scene-id counter is separate state that needs no library.
 */
#include "Runtime/Networking/NetworkingV1/ZNETScriptBindings.h"
#include <sys/socket.h>
#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include "Runtime/Networking/NetworkingV1/ZNETManager.h"
#include "Runtime/Networking/NetworkingV1/ZNETUserHost.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNETScriptBindings
{
    // Const pointers at namespace scope have internal linkage by default; the extern declarations
    // in the header are what let other sources link to these two. Both are passed as the argument
    // of a "%s" format, so a percent sign in the text would do no harm.
    const char* const kChannelOutOfRange = "requested channel greater than channel size";
    const char* const kPacketSizeTooSmall = "PacketSize is too small";

    namespace
    {
        // The counter starts at 1: 0 is no scene object's id.
        int32_t s_NextSceneId = 1;

        // Builds a T from the arguments and hands its ownership to the script object. The new
        // record is complete before the pointer is swapped, so the object goes straight from the
        // old record to the new one. Whatever is stored here has to be released by Dispose with
        // the same T, because the handle itself carries no type.
        template<class T, class... Args>
        void StoreNew(ScriptingObjectPtr self, Args&&... args)
        {
            // Checked before allocating: with no object to hold the pointer, a record built here
            // would have no owner.
            if (self == nullptr)
                return;
            // The aligned allocation and the placement new keep memory and object lifetime apart.
            // That is why each release in this code calls the destructor by hand and then frees
            // under the same kMemZnet label.
            void* memory = KORVI_MALLOC_ALIGNED(kMemZnet, sizeof(T), alignof(T));
            T* value = new (memory) T(std::forward<Args>(args)...);
            // A second InitWrapper on the same object frees the first record.
            if (T* old = static_cast<T*>(ExchangeScriptHandlePointer(self, value)))
            {
                // The destructor has to run before the memory goes, since it may still need to
                // release what the record's own members hold.
                old->~T();
                KORVI_FREE(kMemZnet, old);
            }
        }

        // The library, or a recorded null-reference exception before Init.
        ZNET::NetLibraryManager* Library(ScriptingExceptionRecord& exception)
        {
            // GetIfStarted yields null when no manager is running, so a script call made before
            // Init or after Shutdown ends here and does not reach a library.
            ZNETManager* manager = ZNETManager::GetIfStarted();
            if (manager == nullptr)
            {
                // Recording does not leave the function: execution goes on, so each caller has to
                // test the result for null and return by itself.
                exception.Null("%s", kZNetNotInitialized);
                return nullptr;
            }
            return &manager->Library();
        }

        // A script's byte array as its data start and a size no larger than
        // the array: the size argument is the script's own and may overstate it.
        uint8_t* ArrayBytes(ScriptingArrayPtr array, int32_t size, uint32_t& clamped)
        {
            // The three cases of the clamp, for an array of 10 bytes: size 4 gives 4, size 100
            // gives 10, and size -5 gives 0. Limiting to the length comes first and raising to 0
            // second, so the cast to unsigned cannot turn a negative size into a huge one.
            const int32_t length = scripting_array_length_safe(array);
            clamped = static_cast<uint32_t>(std::max(0, std::min(size, length)));
            // An empty array has no element 0 to point at, so it yields null; the clamped size is
            // then 0 as well, and the pair stays consistent for the library.
            return length > 0 ? static_cast<uint8_t*>(scripting_array_element_ptr(array, 0, 1)) : nullptr;
        }

        // Script ports and connection ids are ints; out of the 16-bit range
        // they name no port or connection (and must not wrap onto one).
        bool PortInRange(int32_t port)
        {
            // The callers cast the port to uint16_t after this test. Without it 70000 would become
            // 4464 (70000 - 65536) and reach a different, valid port.
            if (port >= 0 && port <= 0xFFFF)
                return true;
            // A bad port is logged and does not become a script exception; the script sees it
            // through the return value or the error byte.
            ErrorStringMsg("port {%d} is out of range 0..65535", int(port));
            return false;
        }
        // The library for a connect to the port; none (error 5) for a port out of range.
        ZNET::NetLibraryManager* LibraryForPort(int32_t port, uint8_t& error, ScriptingExceptionRecord& exception)
        {
            // The library is looked up before the port is examined. Before Init the result is
            // therefore a recorded exception with error left alone, and the port message is not
            // logged.
            ZNET::NetLibraryManager* library = Library(exception);
            if (library == nullptr || PortInRange(port))
                return library;
            // Callers get null for both failures and return at once. This byte tells the bad port
            // from the missing library, which records an exception instead.
            error = ZNET::kBadMessage;
            return nullptr;
        }
        // Maps each id outside 16 bits to 0xFFFF where a plain cast would wrap: -1 and 70000 both
        // give 65535, while a bare cast would turn 70000 into connection 4464. An id of 65535
        // itself passes unchanged and gives the same value.
        uint16_t ConnectionId(int32_t id) { return id >= 0 && id <= 0xFFFF ? static_cast<uint16_t>(id) : 0xFFFF; }
        // The same mapping for 8 bits: channel 256 becomes 255, where a bare cast would have
        // picked channel 0.
        uint8_t ChannelId(int32_t id) { return id >= 0 && id <= 0xFF ? static_cast<uint8_t>(id) : 0xFF; }

        // Shared tail of the two AddHost wrappers, which have already ruled out a null topology. A
        // null ip is passed on as null. Both failures give -1, but a missing library also records
        // an exception while a bad port is just logged.
        int32_t AddHostChecked(const ZNETHostTopology& topology, const char* ip, int32_t port, int32_t minTimeout, int32_t maxTimeout,
                               ScriptingExceptionRecord& exception)
        {
            ZNET::NetLibraryManager* library = Library(exception);
            if (library == nullptr || !PortInRange(port))
                return -1;
            return library->AddHost(topology, ip, static_cast<uint16_t>(port), minTimeout, maxTimeout);
        }

        // Counterpart of AddHostChecked for AddWsHost, which takes no timeouts. The order of
        // checks and the -1 result are the same, so scripts can treat both kinds of host id alike.
        int32_t AddWsHostChecked(const ZNETHostTopology& topology, const char* ip, int32_t port, ScriptingExceptionRecord& exception)
        {
            ZNET::NetLibraryManager* library = Library(exception);
            if (library == nullptr || !PortInRange(port))
                return -1;
            return library->AddWsHost(topology, ip, static_cast<uint16_t>(port));
        }

        // Gives the functions that return text one place where a native C string becomes a script
        // string. The text must be zero-terminated, as no length is passed.
        ScriptingStringPtr NewString(const char* text) { return scripting_string_new(text); }
    }

    // T must be the type the record was created with, as the stored pointer is cast back without a
    // check.
    template<class T>
    void Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        if (self == nullptr)
            return;
        // Taking the pointer out and writing null is one step, done before the record is
        // destroyed. A second Dispose on the same object then finds null and does nothing.
        if (T* value = static_cast<T*>(ExchangeScriptHandlePointer(self, nullptr)))
        {
            value->~T();
            KORVI_FREE(kMemZnet, value);
        }
    }
    // The template's body lives in this source, so other sources can link just to the
    // instantiations listed here. A new wrapper type that is stored through StoreNew needs its own
    // line.
    template void Dispose<ZNETConnectionConfig>(ScriptingObjectPtr, ScriptingExceptionRecord&);
    template void Dispose<ZNETHostTopology>(ScriptingObjectPtr, ScriptingExceptionRecord&);
    template void Dispose<ZNETGlobalProfile>(ScriptingObjectPtr, ScriptingExceptionRecord&);
    template void Dispose<ZNETConnectionSimulatorConfig>(ScriptingObjectPtr, ScriptingExceptionRecord&);

    // The five values go to the record's constructor by position. Four of them are ints in a row,
    // so a swapped pair would still compile; the order has to be kept in step with that
    // constructor.
    void ConnectionSimulatorConfig_Create(ScriptingObjectPtr self, int32_t sendMinDelay, int32_t sendAverageDelay, int32_t receiveMinDelay,
                                          int32_t receiveAverageDelay, float lossPercentage, ScriptingExceptionRecord&)
    {
        StoreNew<ZNETConnectionSimulatorConfig>(self, sendMinDelay, sendAverageDelay, receiveMinDelay, receiveAverageDelay, lossPercentage);
    }

    void ConnectionConfig_InitWrapper(ScriptingObjectPtr self, ScriptingExceptionRecord&) { StoreNew<ZNETConnectionConfig>(self); }

    // Valid indexes run from 0 to size - 1: with 3 channels, 2 is accepted and 3 records an
    // out-of-range exception. With no channels every index is refused.
    int32_t ConnectionConfig_GetChannel(ZNETConnectionConfig& self, uint8_t index, ScriptingExceptionRecord& exception)
    {
        if (index >= self.GetChannelSize())
        {
            exception.OutOfRange("%s", kChannelOutOfRange);
            // The 0 is a filler to satisfy the return type; the recorded exception is what marks
            // the failure.
            return 0;
        }
        return self.GetChannel(index);
    }

    // The limit itself is held by SetPacketSize, whose false result is turned into a script
    // exception here.
    void ConnectionConfig_InitPacketSize(ZNETConnectionConfig& self, uint16_t size, ScriptingExceptionRecord& exception)
    {
        if (!self.SetPacketSize(size))
            exception.OutOfRange("%s", kPacketSizeTooSmall);
    }

    // Builds a topology around the config behind another script object. A null config returns
    // before StoreNew, so a record this object already had stays in place.
    void HostTopology_InitWrapper(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<ZNETConnectionConfig> config,
                                  int32_t maxDefaultConnections, ScriptingExceptionRecord& exception)
    {
        const ZNETConnectionConfig* defaults = config.GetPtr();
        if (defaults == nullptr)
        {
            exception.Null("GetRef");
            return;
        }
        // A count beyond 16 bits stays out of range (AddHost refuses it)
        // instead of wrapping onto a small valid one.
        const int32_t clamped = std::max(0, std::min(maxDefaultConnections, 0xFFFF));
        // The clamp makes this cast lossless: 70000 arrives as 65535 and -3 as 0, whereas 70000
        // cast directly would have become 4464 connections.
        StoreNew<ZNETHostTopology>(self, defaults, static_cast<uint16_t>(clamped));
    }

    // Adds a further config to an existing topology and returns what the topology gives back. The
    // 0 returned for a null config comes with a recorded exception, which is how to tell it from a
    // real result.
    int32_t HostTopology_AddSpecialConnectionConfig(ZNETHostTopology& self, ScriptingObjectWithIntPtrField<ZNETConnectionConfig> config,
                                                    ScriptingExceptionRecord& exception)
    {
        const ZNETConnectionConfig* special = config.GetPtr();
        if (special == nullptr)
        {
            exception.Null("GetRef");
            return 0;
        }
        return self.AddSpecialConnectionConfig(*special);
    }

    void GlobalConfig_InitWrapper(ScriptingObjectPtr self, ScriptingExceptionRecord&) { StoreNew<ZNETGlobalProfile>(self); }

    // Null is the way to ask InitializeClass to start without a profile from the script.
    void InitWithNoParameters(ScriptingExceptionRecord&) { ZNETManager::InitializeClass(nullptr); }

    void InitWithParameters(ScriptingObjectWithIntPtrField<ZNETGlobalProfile> config, ScriptingExceptionRecord& exception)
    {
        const ZNETGlobalProfile* profile = config.GetPtr();
        if (profile == nullptr)
        {
            // Returning here matters: passing the null on would start the manager as
            // InitWithNoParameters does, hiding the script's mistake.
            exception.Null("GetRef");
            return;
        }
        ZNETManager::InitializeClass(profile);
    }

    // This and IsStarted go to ZNETManager directly and not through Library(), so calling them
    // before Init records no exception.
    void Shutdown(ScriptingExceptionRecord&) { ZNETManager::Cleanup(); }
    bool IsStarted(ScriptingExceptionRecord&) { return ZNETManager::IsStarted(); }

    ScriptingStringPtr GetAssetId(ScriptingObjectOfType<GameObject>, ScriptingExceptionRecord&) { return NewString(""); }

    // Hands out the current value and then advances: after a reset the first call returns 1 and
    // the second 2.
    int32_t GetNextSceneId(ScriptingExceptionRecord&) { return s_NextSceneId++; }

    // Moves the counter past an id already in use so that GetNextSceneId does not hand it out
    // again. With the counter at 5, id 9 moves it to 10, id 5 moves it to 6, and id 3 changes
    // nothing.
    void AddSceneId(int32_t id, ScriptingExceptionRecord&)
    {
        // The largest int32_t is left out because id + 1 would overflow, which is undefined for a
        // signed type.
        if (s_NextSceneId <= id && id < std::numeric_limits<int32_t>::max())
            s_NextSceneId = id + 1;
    }

    void ResetSceneIdsForTests() { s_NextSceneId = 1; }

    int32_t AddHostWrapper(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, ICallString ip, int32_t port, int32_t minTimeout,
                           int32_t maxTimeout, ScriptingExceptionRecord& exception)
    {
        const ZNETHostTopology* record = topology.GetPtr();
        // The topology is tested before the library is fetched, so a null topology is the
        // exception recorded even before Init. The comma expression records it and then yields -1.
        if (record == nullptr)
            return exception.Null("GetRef"), -1;
        // A named local, so the pointer from c_str() stays valid until the call below returns. The
        // null test looks at ip and not at this string, which can't tell a null address from an
        // empty one.
        const std::string address = ip;
        return AddHostChecked(*record, ip.IsNull() ? nullptr : address.c_str(), port, minTimeout, maxTimeout, exception);
    }

    // Takes the same route as AddHostWrapper does for a null ip: the library receives a null
    // address.
    int32_t AddHostWrapperWithoutIp(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, int32_t port, int32_t minTimeout,
                                    int32_t maxTimeout, ScriptingExceptionRecord& exception)
    {
        const ZNETHostTopology* record = topology.GetPtr();
        if (record == nullptr)
            return exception.Null("GetRef"), -1;
        return AddHostChecked(*record, nullptr, port, minTimeout, maxTimeout, exception);
    }

    int32_t AddWsHostWrapper(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, ICallString ip, int32_t port,
                             ScriptingExceptionRecord& exception)
    {
        const ZNETHostTopology* record = topology.GetPtr();
        if (record == nullptr)
            return exception.Null("GetRef"), -1;
        // Keeps the text alive for the call, as in AddHostWrapper, with null again decided from ip
        // itself.
        const std::string address = ip;
        return AddWsHostChecked(*record, ip.IsNull() ? nullptr : address.c_str(), port, exception);
    }

    int32_t AddWsHostWrapperWithoutIp(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, int32_t port, ScriptingExceptionRecord& exception)
    {
        const ZNETHostTopology* record = topology.GetPtr();
        if (record == nullptr)
            return exception.Null("GetRef"), -1;
        return AddWsHostChecked(*record, nullptr, port, exception);
    }

    bool RemoveHost(int32_t hostId, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        // The null test has to stand first: && stops there, so the call is not made on a missing
        // library and the result is false.
        return library != nullptr && library->RemoveHost(hostId);
    }

    // Returns 0 without calling the library when it is missing or the port is out of range. In the
    // second case error is kBadMessage; in the first an exception is recorded and error keeps the
    // caller's value.
    int32_t Connect(int32_t hostId, ICallString address, int32_t port, int32_t exceptionConnectionId, uint8_t& error,
                    ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = LibraryForPort(port, error, exception);
        if (library == nullptr)
            return 0;
        const std::string text = address;
        return library->Connect(hostId, text.c_str(), static_cast<uint16_t>(port), ConnectionId(exceptionConnectionId), error);
    }

    // Takes a raw socket address in place of text and a port, so the port check does not apply and
    // the length is tested instead.
    int32_t ConnectEndPoint(int32_t hostId, void* address, int32_t length, int32_t exceptionConnectionId, uint8_t& error,
                            ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return 0;
        // The script's address record must at least hold a family word and
        // fit any socket address; otherwise nothing of it is read.
        if (address == nullptr || length < static_cast<int32_t>(sizeof(sa_family_t)) || length > static_cast<int32_t>(sizeof(sockaddr_storage)))
            return error = ZNET::kBadMessage, 0;
        return library->ConnectSockAddr(hostId, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length),
                                        ConnectionId(exceptionConnectionId), error);
    }

    int32_t ConnectWithSimulator(int32_t hostId, ICallString address, int32_t port, int32_t exceptionConnectionId, uint8_t& error,
                                 ScriptingObjectWithIntPtrField<ZNETConnectionSimulatorConfig> config, ScriptingExceptionRecord& exception)
    {
        // The simulator config is tested before library and port, so with several bad arguments
        // the null reference is the one reported.
        const ZNETConnectionSimulatorConfig* simulator = config.GetPtr();
        if (simulator == nullptr)
            return exception.Null("GetRef"), 0;
        ZNET::NetLibraryManager* library = LibraryForPort(port, error, exception);
        if (library == nullptr)
            return 0;
        const std::string text = address;
        // The library is handed the address of this local copy and not of the script's own record.
        // The pointer is valid for the duration of the call and no longer.
        const ZNETConnectionSimulatorConfig copy = *simulator;
        return library->ConnectWithSimulator(hostId, text.c_str(), static_cast<uint16_t>(port), ConnectionId(exceptionConnectionId), error, &copy);
    }

    int32_t ConnectToNetworkPeer(int32_t hostId, ICallString address, int32_t port, int32_t exceptionConnectionId, int32_t destinationNodeId,
                                 uint64_t network, uint64_t source, uint16_t node, int32_t bytesPerSecond, float bucketFactor, uint8_t& error,
                                 ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = LibraryForPort(port, error, exception);
        if (library == nullptr)
            return 0;
        // The destination node id goes through ConnectionId too, so a value outside 16 bits
        // becomes 0xFFFF. A negative rate is raised to 0, since -1 cast to uint32_t would read as
        // 4294967295 bytes per second.
        const std::string text = address;
        return library->ConnectToNetworkPeer(hostId, text.c_str(), static_cast<uint16_t>(port), ConnectionId(exceptionConnectionId),
                                             ConnectionId(destinationNodeId), network, source, node,
                                             static_cast<uint32_t>(std::max(0, bytesPerSecond)), bucketFactor, error);
    }

    // Has no return value, so a script learns of a failure through the error byte or the recorded
    // exception.
    void ConnectAsNetworkHost(int32_t hostId, ICallString address, int32_t port, uint64_t network, uint64_t source, uint16_t node,
                              uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = LibraryForPort(port, error, exception);
        if (library == nullptr)
            return;
        const std::string text = address;
        library->ConnectAsNetworkHost(hostId, text.c_str(), static_cast<uint16_t>(port), network, source, node, error);
    }

    void DisconnectNetworkHost(int32_t hostId, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        if (ZNET::NetLibraryManager* library = Library(exception))
            library->DisconnectNetworkHost(hostId, error);
    }

    // Takes no buffer: the result is just the library's code and the error byte. Before Init it is
    // 0.
    int32_t ReceiveRelayEventFromHost(int32_t hostId, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr ? library->PopRelayHostData(hostId, error) : 0;
    }

    bool Disconnect(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr && library->Disconnect(hostId, ConnectionId(connectionId), error);
    }

    // Sends at most what the array holds: size 100 with a 10-byte array sends 10 bytes. An empty
    // array reaches the library as a null pointer with 0 bytes.
    bool SendWrapper(int32_t hostId, int32_t connectionId, int32_t channelId, ScriptingArrayPtr buffer, int32_t size, uint8_t& error,
                     ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return false;
        uint32_t bytes = 0;
        const uint8_t* data = ArrayBytes(buffer, size, bytes);
        return library->Send(hostId, ConnectionId(connectionId), ChannelId(channelId), data, bytes, error);
    }

    // Takes the next event from whichever host has one and reports its origin through the
    // references. The clamped size is the capacity given to the library, so it is told no more
    // room than the array has.
    int32_t Receive(int32_t& hostId, int32_t& connectionId, int32_t& channelId, ScriptingArrayPtr buffer, int32_t bufferSize,
                    int32_t& receivedSize, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return ZNET::kNothingEvent;
        uint32_t bytes = 0;
        uint8_t* data = ArrayBytes(buffer, bufferSize, bytes);
        // The library writes ids in its own narrow types, so locals are needed to bind its
        // references. Their starting values are what the script sees for anything the library
        // leaves unset.
        int host = -1;
        uint16_t connection = 0;
        uint8_t channel = 0;
        uint32_t received = 0;
        const int result = library->PopData(host, connection, channel, data, bytes, received, error);
        hostId = host;
        // Widening from an unsigned type keeps the value positive: connection 0xFFFF reaches the
        // script as 65535 and not as -1.
        connectionId = connection;
        channelId = channel;
        receivedSize = static_cast<int32_t>(received);
        return result;
    }

    // As Receive, but the host is chosen by the caller, so there is no host to report back.
    int32_t ReceiveFromHost(int32_t hostId, int32_t& connectionId, int32_t& channelId, ScriptingArrayPtr buffer, int32_t bufferSize,
                            int32_t& receivedSize, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return ZNET::kNothingEvent;
        uint32_t bytes = 0;
        uint8_t* data = ArrayBytes(buffer, bufferSize, bytes);
        uint16_t connection = 0;
        uint8_t channel = 0;
        uint32_t received = 0;
        const int result = library->PopDataFromHost(hostId, connection, channel, data, bytes, received, error);
        connectionId = connection;
        channelId = channel;
        receivedSize = static_cast<int32_t>(received);
        return result;
    }

    // The payload and channel are given here once. SendMulticast then adds just a connection and
    // FinishSendMulticast just the host, so the library must hold the message between the calls.
    bool StartSendMulticast(int32_t hostId, int32_t channelId, ScriptingArrayPtr buffer, int32_t size, uint8_t& error,
                            ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return false;
        uint32_t bytes = 0;
        const uint8_t* data = ArrayBytes(buffer, size, bytes);
        return library->StartSendMulticast(hostId, ChannelId(channelId), data, bytes, error);
    }

    bool SendMulticast(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr && library->SendMulticast(hostId, ConnectionId(connectionId), error);
    }

    bool FinishSendMulticast(int32_t hostId, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr && library->FinishSendMulticast(hostId, error);
    }

    ScriptingStringPtr GetConnectionInfo(int32_t hostId, int32_t connectionId, int32_t& port, uint64_t& network, uint16_t& destinationNode,
                                         uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return nullptr;
        // Zeroed so that the text is empty, and not stack garbage, if the library writes nothing;
        // outPort starts at 0 for the same reason.
        char address[255] = {};
        int outPort = 0;
        library->GetConnectionInfo(hostId, ConnectionId(connectionId), address, sizeof(address), outPort, network, destinationNode, error);
        // Forces an end to the text even if the library filled all 255 bytes. Without it NewString
        // could read past the array; with it at most 254 characters are kept.
        address[sizeof(address) - 1] = '\0';
        port = outPort;
        return NewString(address);
    }

// Name serves both as the script function and as the library method it calls, so the two must be
// spelled alike. A new getter takes one line below and a declaration in the header.
#define KORVI_ZNET_STAT_GETTER(Name)                                                                               \
    int32_t Name(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception)       \
    {                                                                                                              \
        ZNET::NetLibraryManager* library = Library(exception);                                                     \
        return library != nullptr ? library->Name(hostId, ConnectionId(connectionId), error) : 0;                  \
    }
    KORVI_ZNET_STAT_GETTER(GetCurrentRtt)
    KORVI_ZNET_STAT_GETTER(GetNetworkLostPacketNum)
    KORVI_ZNET_STAT_GETTER(GetPacketSentRate)
    KORVI_ZNET_STAT_GETTER(GetPacketReceivedRate)
    KORVI_ZNET_STAT_GETTER(GetRemotePacketReceivedRate)
#undef KORVI_ZNET_STAT_GETTER

    int32_t GetRemoteDelayTimeMS(int32_t hostId, int32_t connectionId, int32_t remoteTime, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr ? library->GetRemoteDelayTimeMS(hostId, ConnectionId(connectionId), remoteTime, error) : 0;
    }

    int32_t GetNetworkTimestamp(ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr ? static_cast<int32_t>(library->GetNetworkTimestamp()) : 0;
    }

    int32_t GetNetIOTimeuS(ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr ? library->GetNetIOTimeuS() : 0;
    }

    int32_t GetCurrentIncomingMessageAmount(ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr ? static_cast<int32_t>(library->GetCurrentIncomingMessageAmount()) : 0;
    }

    int32_t GetCurrentOutgoingMessageAmount(ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr ? static_cast<int32_t>(library->GetCurrentOutgoingMessageAmount()) : 0;
    }

    uint16_t GetMaxPacketSize(ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        // Reads the limit from the configuration the running library holds, not from a script's
        // config record. The 0 before Init comes with a recorded exception.
        return library != nullptr ? library->GetConfig().MaxPacketSize : 0;
    }

    // The fourth argument is part of the script's signature but is not used, hence no name for it.
    void SetPacketStat(int32_t direction, int32_t messageType, int32_t count, int32_t, ScriptingExceptionRecord& exception)
    {
        if (ZNET::NetLibraryManager* library = Library(exception))
            library->SetPacketStat(direction, messageType, count);
    }

    bool StartBroadcastDiscoveryWithData(int32_t hostId, int32_t port, int32_t key, int32_t version, int32_t subversion, ScriptingArrayPtr buffer,
                                         int32_t size, int32_t intervalMs, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return false;
        uint32_t bytes = 0;
        const uint8_t* data = ArrayBytes(buffer, size, bytes);
        // A negative interval becomes 0; cast directly, -1 would turn into 4294967295
        // milliseconds, about 49.7 days.
        return library->StartBroadcastDiscovery(hostId, port, key, version, subversion, data, bytes, static_cast<uint32_t>(std::max(0, intervalMs)),
                                                error);
    }

    bool StartBroadcastDiscoveryWithoutData(int32_t hostId, int32_t port, int32_t key, int32_t version, int32_t subversion, int32_t intervalMs,
                                            uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        // Null and 0 are also what ArrayBytes produces for an empty array, so this matches
        // StartBroadcastDiscoveryWithData called with one.
        return library != nullptr &&
               library->StartBroadcastDiscovery(hostId, port, key, version, subversion, nullptr, 0, static_cast<uint32_t>(std::max(0, intervalMs)),
                                                error);
    }

    // Takes no host id, unlike the start calls: stopping and the running test address the library
    // as a whole.
    void StopBroadcastDiscovery(ScriptingExceptionRecord& exception)
    {
        if (ZNET::NetLibraryManager* library = Library(exception))
            library->StopBroadcastDiscovery();
    }

    bool IsBroadcastDiscoveryRunning(ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        return library != nullptr && library->IsBroadcastDiscoveryRunning();
    }

    void SetBroadcastCredentials(int32_t hostId, int32_t key, int32_t version, int32_t subversion, uint8_t& error,
                                 ScriptingExceptionRecord& exception)
    {
        // These casts keep the bit pattern and do not clamp: -1 becomes 0xFFFFFFFF. Clamping would
        // make all negative keys equal to 0.
        if (ZNET::NetLibraryManager* library = Library(exception))
            library->SetBroadcastCredentials(hostId, static_cast<uint32_t>(key), static_cast<uint32_t>(version), static_cast<uint32_t>(subversion),
                                             error);
    }

    ScriptingStringPtr GetBroadcastConnectionInfo(int32_t hostId, int32_t& port, uint8_t& error, ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return nullptr;
        // The same zeroed buffer and forced terminator as in GetConnectionInfo. Before Init the
        // function has already returned a null string and left port untouched.
        char address[255] = {};
        int outPort = 0;
        library->GetBroadcastConnectionInfo(hostId, address, sizeof(address), outPort, error);
        address[sizeof(address) - 1] = '\0';
        port = outPort;
        return NewString(address);
    }

    // Fetches the payload that goes with GetBroadcastConnectionInfo's address. The library gets
    // the clamped capacity and reports the length separately, so a script should read receivedSize
    // bytes and not the whole array.
    void GetBroadcastConnectionMessage(int32_t hostId, ScriptingArrayPtr buffer, int32_t bufferSize, int32_t& receivedSize, uint8_t& error,
                                       ScriptingExceptionRecord& exception)
    {
        ZNET::NetLibraryManager* library = Library(exception);
        if (library == nullptr)
            return;
        uint32_t bytes = 0;
        uint8_t* data = ArrayBytes(buffer, bufferSize, bytes);
        uint32_t received = 0;
        library->GetBroadcastConnectionMessage(hostId, data, bytes, received, error);
        receivedSize = static_cast<int32_t>(received);
    }
}
