// Started by the launch tests: writes its working folder and arguments to
// launched.txt in that folder. With VYK_LAUNCH_REPORT set, launched.txt goes
// into the folder it names instead, and ends with the program's own path (a
// private copy's folder goes away as soon as the program ends).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    wchar_t report[MAX_PATH] = {};
    const bool elsewhere = GetEnvironmentVariableW(L"VYK_LAUNCH_REPORT", report, MAX_PATH) > 0;
    const std::wstring into = elsewhere ? std::wstring(report) + L"\\" : std::wstring();
    FILE* out = _wfopen((into + L"launched.tmp").c_str(), L"w, ccs=UTF-8");
    if (!out)
        return 1;
    fwprintf(out, L"%ls\n", folder);
    for (int i = 1; i < argc; ++i)
        fwprintf(out, L"[%ls]\n", argv[i]);
    if (elsewhere) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        fwprintf(out, L"%ls\n", self);
    }
    fclose(out);
    MoveFileW((into + L"launched.tmp").c_str(), (into + L"launched.txt").c_str());
    return 0;
}
