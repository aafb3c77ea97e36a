// Saving through symbolic and hard links that the Unix side made
// (make_link_fixture.sh, named in ZQ_LINK_FIXTURE): a link stays a link and
// the file it leads to gets the text.
#include "main_window/module_text_writer.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq::win32::testing {
namespace {

const std::string kOld = "old content\r\n";

std::wstring fixture()
{
    wchar_t path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ZQ_LINK_FIXTURE", path, MAX_PATH))
        return {};
    std::wstring folder(path);
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder;
}

// Where a path leads once every link is followed; empty when nowhere.
std::wstring leadsTo(const std::wstring& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    wchar_t resolved[MAX_PATH * 4] = {};
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    std::wstring result(resolved, length < MAX_PATH * 4 ? length : 0);
    if (result.rfind(L"\\\\?\\", 0) == 0)
        result.erase(0, 4);
    CharLowerW(result.data());
    return result;
}

std::vector<std::wstring> namesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Links, ASaveReplacesTheFileALinkLeadsToAndKeepsTheLink)
{
    const std::wstring root = fixture();
    ASSERT_FALSE(root.empty()) << "ZQ_LINK_FIXTURE names no folder of links";
    const auto lower = [](std::wstring text) {
        CharLowerW(text.data());
        return text;
    };
    const struct {
        const char* name;
        const wchar_t* folder;
        const wchar_t* savedAs;               // inside the folder
        const wchar_t* landsIn;               // what gets the text; nullptr: the save is refused
        const wchar_t* keepsOld;              // another name that keeps the old text, or nullptr
        const wchar_t* sharesText;            // another name of the same file, which gets the text too, or nullptr
        std::vector<std::wstring> namesAfter; // in the folder, and in its folder b
        std::vector<std::wstring> namesInB;
    } cases[] = {
        {"link to a file", L"file", L"link.zq", L"b\\real.zq", nullptr, nullptr, {L"b", L"link.zq"}, {L"real.zq"}},
        {"chain of links", L"chain", L"link.zq", L"b\\real.zq", nullptr, nullptr, {L"b", L"link.zq", L"second.zq"}, {L"real.zq"}},
        // WINE: lists a dangling link only once it leads to a file.
        {"dangling link creates its file",
         L"dangling",
         L"link.zq",
         L"b\\new.zq",
         nullptr,
         nullptr,
         {L"b", L"link.zq"},
         {L"new.zq"}},
        // Written in place: it stays one file under both names.
        {"hard link", L"hard", L"hard.zq", L"hard.zq", nullptr, L"b\\real.zq", {L"b", L"hard.zq"}, {L"real.zq"}},
        {"link to a folder on the way", L"through", L"d\\real.zq", L"b\\real.zq", nullptr, nullptr, {L"b", L"d"}, {L"real.zq"}},
        {"link to a folder", L"to-folder", L"link.zq", nullptr, L"b\\real.zq", nullptr, {L"b", L"link.zq"}, {L"real.zq"}},
    };
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = root + L"\\" + c.folder;
        const std::wstring savedAs = folder + L"\\" + c.savedAs;
        const std::wstring linkLeadsTo = leadsTo(savedAs);

        CopiedTextReader reader(u"new text\n");
        const WriteResult result = writeModuleText(*platform, Text(savedAs.begin(), savedAs.end()), reader);

        if (!c.landsIn) {
            EXPECT_FALSE(result.written);
            EXPECT_EQ(std::wstring(result.reason.begin(), result.reason.end()), systemClause(ERROR_ACCESS_DENIED));
        } else {
            EXPECT_TRUE(result.written) << ::testing::PrintToString(
                std::string(result.reason.begin(), result.reason.end()));
            EXPECT_EQ(readFile(folder + L"\\" + c.landsIn), "new text\r\n");
            EXPECT_EQ(leadsTo(savedAs), lower(folder + L"\\" + c.landsIn)) << "the link no longer leads there";
            if (!linkLeadsTo.empty()) {
                EXPECT_EQ(leadsTo(savedAs), linkLeadsTo);
            }
        }
        if (c.keepsOld) {
            EXPECT_EQ(readFile(folder + L"\\" + c.keepsOld), kOld);
        }
        if (c.sharesText) {
            EXPECT_EQ(readFile(folder + L"\\" + c.sharesText), "new text\r\n");
        }
        EXPECT_EQ(namesIn(folder), c.namesAfter) << "a name was added or removed beside the link";
        EXPECT_EQ(namesIn(folder + L"\\b"), c.namesInB) << "a temporary file was left, or the file is missing";
    }
}

TEST(Links, AnAbandonedSaveThroughADanglingLinkLeavesNoFile)
{
    const std::wstring root = fixture();
    ASSERT_FALSE(root.empty()) << "ZQ_LINK_FIXTURE names no folder of links";
    const std::wstring link = root + L"\\abandoned\\link.zq";
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    {
        OpenResult opened = platform->openOutputFile(Text(link.begin(), link.end()));
        ASSERT_TRUE(opened.file) << ::testing::PrintToString(std::string(opened.reason.begin(), opened.reason.end()));
        EXPECT_TRUE(opened.file->write("never committed"));
    }
    EXPECT_EQ(namesIn(root + L"\\abandoned\\b"), std::vector<std::wstring>{});
    EXPECT_EQ(namesIn(root + L"\\abandoned"), std::vector<std::wstring>{L"b"}) << "WINE: lists no dangling link";
}

} // namespace
} // namespace zq::win32::testing
