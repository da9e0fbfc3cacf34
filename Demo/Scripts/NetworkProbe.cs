// The demo's network probe, on the camera: it starts a legacy multiplayer
// server for four players on port 25010 (on the listen address the player
// is set to) and says what it got; then it gives its object a network view
// with a view ID of the server's and calls its own RPC "Hello" for
// everyone, which runs here at once through the same packing and unpacking
// a remote call takes.
using KorviEngine;

namespace KorviDemo
{
    public class NetworkProbe : DozuZerorarod
    {
        const int kPort = 25010;

        void Start()
        {
            NetworkConnectionError result = Network.InitializeServer(4, kPort, false);
            if (result != NetworkConnectionError.NoError)
            {
                Debug.Log("NetworkProbe: the server did not start: " + result);
                return;
            }
            Debug.Log("NetworkProbe: server on port " + kPort + ", peer type " + Network.peerType);
            NetworkView view = gameObject.AddComponent<NetworkView>();
            view.stateSynchronization = NetworkStateSynchronization.Off;
            view.viewID = Network.AllocateViewID();
            view.RPC("Hello", RPCMode.All, "a call through the network view " + view.viewID);
        }

        [RPC]
        void Hello(string text, NetworkMessageInfo info)
        {
            Debug.Log("NetworkProbe: Hello from player " + info.sender + ": " + text);
        }

        void OnServerInitialized(NetworkPlayer player)
        {
            Debug.Log("NetworkProbe: server initialized as player " + player);
        }
    }
}
