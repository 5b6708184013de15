// Holds a file open the way a virus scanner or a sync client does: reading,
// others may read along but nobody may write, rename or delete it.
//   hold_file <path> <milliseconds> <ready mark> [share-delete]
// The ready mark is created once the file is held. With share-delete it
// lets others delete and rename the file meanwhile, as the search indexer,
// Explorer's previews and most sync clients do.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && !(argc == 5 && std::wcscmp(argv[4], L"share-delete") == 0))
        return 2;
    const DWORD sharing = argc == 5 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE mark = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(held);
    return 0;
}
