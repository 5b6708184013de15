// Imports a DLL the ordinary way, as our programs did: Windows looks for it
// beside the program first. Shows that a planted DLL would be loaded here.
#include <windows.h>

#include <mmsystem.h>

int wmain()
{
    return timeGetTime() == 0 ? 1 : 0;
}
