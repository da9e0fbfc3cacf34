// Received messages of the legacy multiplayer layer through the network
// manager's dispatch, in process and without a socket, on a server and on
// a client that hold synchronised views (kind 1 and kind 2 transforms, one
// observing an unsupported component, one owned by the receiving side).
//
// Input: byte 0 picks the side (bit 0: client), the sender (bit 1: the
// views' owner, else a stranger) and whether the owner is the proxy in use
// (bit 2, for relayed messages); then records of one length byte and that
// many bytes, each handed on as one received packet; a short last record
// takes what is left. The NAT punch-through plug-in looks at each first.
//
// No read may pass a message's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "External/RakNet/NatPunchthroughClient.h"
#include "External/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "Runtime/Network/NetworkView.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const SystemAddress kOwner(0x0100007Fu, 4000);
    const SystemAddress kStranger(0x0100007Fu, 4001);

    struct Scene
    {
        std::vector<NetworkView*> views;
    };

    Scene& MakeScene()
    {
        static Scene* scene = nullptr;
        if (scene != nullptr)
            return *scene;
        FuzzStartEngineOnce();
        FuzzQuietLog();
        scene = new Scene();
        const int kinds[] = {NetworkView::kReliableDeltaCompressed, NetworkView::kUnreliableBruteForce, NetworkView::kReliableDeltaCompressed,
                             NetworkView::kReliableDeltaCompressed};
        for (int i = 0; i < 4; i++)
        {
            GameObject& object = CreateGameObject("Synchronised", "Transform", "NetworkView", nullptr);
            NetworkView& view = *object.QueryComponent<NetworkView>();
            view.SetStateSynchronization(kinds[i]);
            view.SetObserved(i == 2 ? static_cast<Korvi::Component*>(&view) : object.QueryComponentTransform());
            scene->views.push_back(&view);
        }
        return *scene;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Scene& scene = MakeScene();
    NetworkManager& manager = GetNetworkManager();
    const bool client = (data[0] & 1) != 0;
    const SystemAddress from = (data[0] & 2) != 0 ? kOwner : kStranger;
    NetworkManagerTestAccess::Reset(manager, client ? kClient : kServer);
    manager.m_UseProxy = (data[0] & 4) != 0;
    manager.m_ProxyAddress = kOwner;
    NetworkManagerTestAccess::AddPlayer(manager, 1, kOwner);
    NetworkManagerTestAccess::AddPlayer(manager, 2, kStranger);
    for (size_t i = 0; i < scene.views.size(); i++)
    {
        NetworkViewID id;
        id.SetAllocatedID(static_cast<uint32_t>(i + 1));
        scene.views[i]->SetViewID(id);
        NetworkManagerTestAccess::SetOwner(*scene.views[i], i == 3 ? manager.GetPlayerAddress() : kOwner);
    }
    size_t offset = 1;
    while (offset < size)
    {
        size_t length = data[offset++];
        if (length > size - offset)
            length = size - offset;
        // The NAT punch-through plug-in sees each message first, as on the
        // peer, and may keep or rewrite it.
        static NatPunchthroughClient s_NatPunchthrough;
        std::vector<unsigned char> bytes(data + offset, data + offset + length);
        Packet packet;
        packet.systemAddress = from;
        packet.length = static_cast<unsigned>(bytes.size());
        packet.bitSize = packet.length * 8;
        packet.data = bytes.data();
        if (!s_NatPunchthrough.OnReceive(nullptr, &packet))
            NetworkManagerTestAccess::Deliver(manager, packet.data, packet.length, packet.systemAddress);
        offset += length;
    }
    return 0;
}
