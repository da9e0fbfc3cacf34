/* A stand-in for the player library whose Game_Main never returns: another
 * thread ends the process with status 0 while Game_Main waits, as a crash
 * handler of a library inside the player may. For the host's tests. */
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

static void* EndTheProcess(void* unused)
{
    (void)unused;
    exit(0);
    return NULL;
}

__attribute__((visibility("default"))) int Game_Main(const char* appPath, const char* persistentPath)
{
    (void)appPath;
    (void)persistentPath;
    pthread_t thread;
    if (pthread_create(&thread, NULL, EndTheProcess, NULL) != 0)
        return 7;
    for (;;)
        pause();
}

__attribute__((visibility("default"))) void Quit(void) {}
