// A DLL that somebody left beside a program: when it is loaded, it leaves
// "<its own path>.ran" beside itself. It exports only what the control
// program imports (as winmm.dll), so a program that needs more of it does
// not even start.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD WINAPI timeGetTime()
{
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcpyW(path + length, L".ran");
    const HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
    return TRUE;
}
