#include "win32_library.h"
#include "win32_platform.h"
#include "win32_text.h"
#include "win32_window.h"

#include <commdlg.h>

namespace zq::win32 {

namespace {

// Room for a long path, well beyond MAX_PATH.
constexpr DWORD kPathBufferUnits = 32768;

// The dialog's library, and the shell libraries it pulls in, load on the first
// save: a start that only shows the window does not pay for them.
struct CommonDialogLibrary {
    BOOL(WINAPI* getSaveFileName)(LPOPENFILENAMEW) = nullptr;
    DWORD(WINAPI* extendedError)() = nullptr;
    DWORD loadError = 0;
};

const CommonDialogLibrary& commonDialogs()
{
    static const CommonDialogLibrary library = [] {
        CommonDialogLibrary loaded;
        HMODULE module = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            module = LoadLibraryW(L"comdlg32.dll"); // systems without the search flags
        if (!module) {
            loaded.loadError = GetLastError();
            return loaded;
        }
        loaded.getSaveFileName = libraryFunction<decltype(loaded.getSaveFileName)>(module, "GetSaveFileNameW");
        loaded.extendedError = libraryFunction<decltype(loaded.extendedError)>(module, "CommDlgExtendedError");
        if (!loaded.getSaveFileName || !loaded.extendedError)
            loaded.loadError = GetLastError();
        return loaded;
    }();
    return library;
}

} // namespace

void Win32Platform::messageBox(const Text& text, const std::optional<Text>& title)
{
    // Modal to the window the user is working in; with none, to all of ours.
    HWND owner = GetActiveWindow();
    const std::wstring caption = title ? wide(*title) : title_;
    MessageBoxW(owner, wide(text).c_str(), caption.c_str(), MB_OK | (owner ? 0 : MB_TASKMODAL));
}

SaveDialogResult Win32Platform::saveFileDialog(const SaveDialogPresets& presets, Window& owner)
{
    // The filter list holds one entry, named by its own pattern.
    std::wstring filter = wide(presets.filter);
    filter.push_back(L'\0');
    filter += wide(presets.filter);
    filter.push_back(L'\0');
    const std::wstring title = wide(presets.title);
    const std::wstring extension = wide(presets.defaultExtension);
    std::wstring path(kPathBufferUnits, L'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<Win32Window&>(owner).hwnd();
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathBufferUnits;
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = extension.c_str();
    // No OFN_OVERWRITEPROMPT: choosing an existing file is enough.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;

    SaveDialogResult result;
    const CommonDialogLibrary& library = commonDialogs();
    if (!library.getSaveFileName || !library.extendedError) {
        result.outcome = SaveDialogResult::Outcome::Failed;
        result.reason = systemMessage(library.loadError);
        return result;
    }
    if (library.getSaveFileName(&dialog)) {
        path.resize(wcslen(path.c_str()));
        result.outcome = SaveDialogResult::Outcome::Chosen;
        result.path = fromWide(path);
    } else if (const DWORD error = library.extendedError()) {
        result.outcome = SaveDialogResult::Outcome::Failed;
        result.reason = u"The file dialog failed (error " + fromWide(std::to_wstring(error)) + u")";
    } else {
        result.outcome = SaveDialogResult::Outcome::Cancelled;
    }
    return result;
}

} // namespace zq::win32
