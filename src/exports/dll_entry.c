/* The DLL's load and unload notifications: nothing to do, every one succeeds. The handle
   table and the locks are ready from load-time zero initialisation. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
