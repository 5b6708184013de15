// The version record that this test program carries, the same as vykInst's,
// and the records of the two programs that are shipped.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// VerQueryValueW returns a pointer into data, so the text is copied out before it is returned. A
// path that the record lacks gives an empty string, which fails the comparisons below.
std::wstring query(const std::vector<char>& data, const wchar_t* path)
{
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), path, &value, &length) || !value)
        return {};
    return std::wstring(static_cast<wchar_t*>(value));
}

// Empty both when the file has no version record and when reading it fails, so callers need only
// one check.
std::vector<char> versionRecord(const wchar_t* file)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoW(file, 0, size, data.data()))
        data.clear();
    return data;
}

}  // namespace

#if defined(VYK_INSTALLER) && defined(VYK_PUBLISHER)
// What Explorer's Properties show and what a virus scanner's reputation looks at.
TEST(Resources, TheShippedProgramsNameTheirMakerCopyrightAndFile)
{
    const std::pair<const wchar_t*, const wchar_t*> programs[] = {{VYK_INSTALLER, L"vykInst.exe"},
                                                                  {VYK_PUBLISHER, L"vykPublish.exe"}};
    // The path comes from the build, while the expected name is fixed. 040904E4 in the queries is
    // the language 0409, US English, followed by the code page 04E4, which is 1252.
    for (const auto& [path, name] : programs) {
        const std::vector<char> data = versionRecord(path);
        ASSERT_FALSE(data.empty()) << "no version record in " << name;
        EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\CompanyName"), L"The vykInst developers");
        EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\LegalCopyright"),
                  L"Copyright (c) 2026 The vykInst developers. MIT License.");
        EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\OriginalFilename"), name);
        EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\ProductName"), L"vykInst");
        EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\FileVersion"), L"0.9.2.5");
    }
}
#endif

TEST(Resources, VersionRecordNamesTheProgram)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    // Stops here if there is no record, as the calls below need its bytes.
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, data.data()));

    // The root block "\" is the binary part of the record, apart from the texts. The pointer leads
    // into data and is valid as long as that vector.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers: 0x00000009 is 0 and 9, 0x00020005 is 2 and 5, together
    // 0.9.2.5. The text further down must agree with it.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000009u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00020005u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000009u);

    EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\ProductName"), L"vykInst");
    EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\FileDescription"), L"vykInst");
    EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\FileVersion"), L"0.9.2.5");
    EXPECT_EQ(query(data, L"\\StringFileInfo\\040904E4\\ProductVersion"), L"0.9");

    HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
    // Must be checked first, since the resource is loaded and read right after. Its bytes have no
    // terminating null, so the string takes its length from SizeofResource.
    ASSERT_NE(manifest, nullptr);
    // Paths past MAX_PATH work where the system's switch allows them.
    const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                           SizeofResource(nullptr, manifest));
    EXPECT_NE(text.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                        "</longPathAware>"),
              std::string::npos)
        << text;
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)), nullptr);
}
