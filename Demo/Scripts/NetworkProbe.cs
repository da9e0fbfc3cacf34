// The demo's network probe, on the camera: it starts a legacy multiplayer
// server for four players on port 25010 (on the listen address the player
// is set to) and says what it got.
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
                Debug.Log("NetworkProbe: the server did not start: " + result);
            else
                Debug.Log("NetworkProbe: server on port " + kPort + ", peer type " + Network.peerType);
        }

        void OnServerInitialized(NetworkPlayer player)
        {
            Debug.Log("NetworkProbe: server initialized as player " + player);
        }
    }
}
