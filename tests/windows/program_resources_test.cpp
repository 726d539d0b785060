// zora6.exe as Explorer sees it: its name and version in the file's properties, its icon, and
// the manifest that gives it UTF-8 narrow strings, long paths and per-monitor DPI awareness.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring versionString(const std::vector<unsigned char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return L"";
    return std::wstring(static_cast<const wchar_t*>(value));
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // the values are ASCII
}

TEST(ProgramResources, ExplorerShowsNameVersionAndIcon) {
    const DWORD size = GetFileVersionInfoSizeW(ZORA6_PROGRAM_EXE, nullptr);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(ZORA6_PROGRAM_EXE, 0, size, info.data()));
    EXPECT_EQ(narrow(versionString(info, L"ProductName")), "zora6");
    EXPECT_EQ(narrow(versionString(info, L"ProductVersion")), ZORA6_VERSION);
    EXPECT_EQ(narrow(versionString(info, L"OriginalFilename")), "zora6.exe");
    EXPECT_NE(narrow(versionString(info, L"FileDescription")).find("invitation"),
              std::string::npos);

    const HMODULE program = LoadLibraryExW(ZORA6_PROGRAM_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    // The icon group (RT_GROUP_ICON): a 6-byte header with the count, then 14 bytes per image,
    // its width first (0 for 256). Read as data: loading it as an icon would start Wine's desktop.
    const HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr) << "no icon";
    const auto* bytes =
        static_cast<const unsigned char*>(LockResource(LoadResource(program, group)));
    const DWORD groupSize = SizeofResource(program, group);
    ASSERT_GE(groupSize, 6u);
    const int count = bytes[4] | bytes[5] << 8;
    ASSERT_EQ(groupSize, 6u + 14u * static_cast<DWORD>(count));
    std::vector<int> widths;
    for (int k = 0; k < count; ++k)
        widths.push_back(bytes[6 + 14 * k] == 0 ? 256 : bytes[6 + 14 * k]);
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 256}));

    const HRSRC found =
        FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    const char* text = static_cast<const char*>(LockResource(LoadResource(program, found)));
    const std::string manifest(text, SizeofResource(program, found));
    for (const char* setting : {"<activeCodePage", ">UTF-8<", "<longPathAware", "<dpiAwareness",
                                "PerMonitorV2", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    FreeLibrary(program);
}

} // namespace
