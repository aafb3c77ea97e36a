// The built program itself: its version information, icon and manifest, and
// the life of its process with both windows.
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace zq::win32::testing {
namespace {

TEST(Executable, CarriesTheVersionInformation)
{
    const std::wstring program = programPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u) << ::testing::PrintToString(program);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020004u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020004u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileVersion", L"2.04"},
        {L"ProductVersion", L"2.04"},
        {L"ProductName", L"Zendrik's .ZQ File Creator"},
        {L"FileDescription", L"Zendrik's .ZQ  File Creator (Talvor Comms)"},
        {L"InternalName", L"ZQ File Creator"},
        {L"OriginalFilename", L"ZQ File Creator.exe"},
    };
    for (const auto& [name, expected] : strings) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(data.data(), (std::wstring(L"\\StringFileInfo\\040904B0\\") + name).c_str(),
                                   reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(value, expected);
    }
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module_);
    }
    void TearDown() override { FreeLibrary(module_); }

    std::string resource(const wchar_t* name, const wchar_t* type) const
    {
        HRSRC found = FindResourceW(module_, name, type);
        if (!found)
            return {};
        return std::string(static_cast<const char*>(LockResource(LoadResource(module_, found))),
                           SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

BOOL CALLBACK firstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found)
{
    *reinterpret_cast<ULONG_PTR*>(found) = reinterpret_cast<ULONG_PTR>(name);
    return FALSE;
}

TEST_F(Resources, TheFirstIconHolds16And32PixelsIn16And256ColoursAndLargerSizesForHighDpi)
{
    ULONG_PTR first = 0;
    EnumResourceNamesW(module_, RT_GROUP_ICON, firstName, reinterpret_cast<LONG_PTR>(&first));
    EXPECT_EQ(first, 1u) << "Explorer shows the first icon group";

#pragma pack(push, 2)
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string group = resource(MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupEntry));
    std::set<std::pair<LONG, WORD>> images;
    for (WORD i = 0; i < count; ++i) {
        const auto& entry = *reinterpret_cast<const GroupEntry*>(group.data() + 6 + i * sizeof(GroupEntry));
        const std::string image = resource(MAKEINTRESOURCEW(entry.id), RT_ICON);
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
        const auto& header = *reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
        EXPECT_EQ(header.biHeight, 2 * header.biWidth) << "an icon image holds its mask below its colours";
        images.insert({header.biWidth, header.biBitCount});
    }
    // 24, 48 and 64 px are the small and large icons at 144 and 192 DPI.
    const std::set<std::pair<LONG, WORD>> expected{{16, 4}, {32, 4}, {16, 8}, {32, 8}, {24, 32}, {48, 32}, {64, 32}};
    EXPECT_EQ(images, expected);
}

TEST_F(Resources, TheManifestAsksForCommonControlsSixAndPerMonitorDpiAwareness)
{
    // WINE: neither the DPI awareness nor the supported systems show in how
    // the program runs there, so the manifest itself is read.
    const std::string manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    for (const char* part : {
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
             ">PerMonitorV2, PerMonitor</dpiAwareness>",
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", // Windows 10 and 11
             "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>", // Windows 7
         })
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST(Lifetime, TheProcessEndsWhenItsLastWindowHasClosed)
{
    for (const bool mainFirst : {true, false}) {
        SCOPED_TRACE(mainFirst ? "main window closed first" : "About box closed first");
        Process program;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring path = programPath();
        std::wstring commandLine = L"\"" + path + L"\"";
        ASSERT_TRUE(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &program.info));
        const DWORD id = program.info.dwProcessId;

        HWND main = waitForWindowOf(id, L"Talvor Coms File Creator");
        ASSERT_TRUE(main);
        PostMessageW(child(main, L"Button", L"?"), BM_CLICK, 0, 0);
        HWND about = waitForWindowOf(id, L"About Zendrik's ZQ File Creator");
        ASSERT_TRUE(about);

        PostMessageW(mainFirst ? main : about, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(WaitForSingleObject(program.info.hProcess, 1000), WAIT_TIMEOUT) << "one window is still open";
        EXPECT_TRUE(IsWindow(mainFirst ? about : main));
        PostMessageW(mainFirst ? about : main, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_EQ(WaitForSingleObject(program.info.hProcess, 10000), WAIT_OBJECT_0);
        DWORD status = 1;
        GetExitCodeProcess(program.info.hProcess, &status);
        EXPECT_EQ(status, 0u);
    }
}

} // namespace
} // namespace zq::win32::testing
