#pragma once
// Moves the calling thread (and every thread it starts afterwards) into a
// network namespace of its own in which only the loopback interface is up.
// Tests that need the tools link's fixed ports (54997, 54999, 55000 and up)
// run there, so parallel test processes cannot collide on them, and nothing
// they send can leave the machine: the only address is 127.0.0.1.
//
// Call it first thing in the test body of a "...FreshProcessTest" suite (its
// own process, so no other test shares the namespace), before any thread that
// should share it is started. Creating a namespace needs CAP_SYS_ADMIN: where
// it is refused the test skips and says why.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

// "" when the thread is now in a private namespace with lo up; else the reason.
inline std::string EnterPrivateNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("the private network namespace was refused: unshare(CLONE_NEWNET): ") + strerror(errno);
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    if (control < 0)
        return std::string("no socket in the private namespace: ") + strerror(errno);
    ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (ioctl(control, SIOCGIFFLAGS, &request) != 0)
        failure = std::string("cannot read the flags of lo: ") + strerror(errno);
    else
    {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(control, SIOCSIFFLAGS, &request) != 0)
            failure = std::string("cannot bring lo up: ") + strerror(errno);
    }
    close(control);
    return failure;
}

#define KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP()                 \
    do                                                                  \
    {                                                                   \
        const std::string korviNamespaceFailure = EnterPrivateNetworkNamespace(); \
        if (!korviNamespaceFailure.empty())                             \
            GTEST_SKIP() << korviNamespaceFailure;                      \
    } while (0)
