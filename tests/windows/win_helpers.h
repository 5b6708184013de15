#pragma once
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vyk::test {

inline std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path fromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A temporary folder of the test's own, removed afterwards.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        path = std::filesystem::temp_directory_path() /
               ("vykinst-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
                std::to_string(counter()++));
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // A path inside, in UTF-8 with backslashes.
    std::string operator/(const std::string& name) const { return utf8(path / fromUtf8(name)); }
    std::string str() const { return utf8(path); }
    static int& counter()
    {
        static int n = 0;
        return n;
    }
};

// Another program that holds a file for a while (hold_file.exe beside the
// test program); ended at the latest when this goes out of scope.
// Whether the tests run under Wine (its ntdll names its version), which
// lacks some of Windows' file semantics.
inline bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct FileHolder {
    PROCESS_INFORMATION process{};
    bool holding = false;
    // `shareDelete`: others may delete or rename the file while it is held.
    FileHolder(const std::string& path, int milliseconds, bool shareDelete = false)
    {
        // VYK_HOLD_FILE: the helper's path, or its name beside the test program.
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::filesystem::path program = std::filesystem::path(self).parent_path() / fromUtf8(VYK_HOLD_FILE);
        const std::filesystem::path mark = fromUtf8(path + ".held");
        std::wstring line = L"\"" + program.wstring() + L"\" \"" + fromUtf8(path).wstring() + L"\" " +
                            std::to_wstring(milliseconds) + L" \"" + mark.wstring() + L"\"" +
                            (shareDelete ? L" share-delete" : L"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        for (int i = 0; i < 400 && !holding; ++i) {
            holding = std::filesystem::exists(mark);
            if (!holding)
                Sleep(25);
        }
        std::error_code ignored;
        std::filesystem::remove(mark, ignored);
    }
    ~FileHolder()
    {
        if (!process.hProcess)
            return;
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
};

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vyk::test
