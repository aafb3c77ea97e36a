#include "win32_accessibility.h"

#include "win32_text.h"

#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>

#include <string>

namespace zq::win32 {

namespace {

constexpr UINT_PTR kPictureSubclass = 2;

// Loaded when a screen reader first asks, so the program starts without
// Active Accessibility and COM.
struct AccessibilityCalls {
    HRESULT(WINAPI* createStandard)(HWND, LONG, REFIID, void**) = nullptr;
    LRESULT(WINAPI* resultFromObject)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
    BSTR(WINAPI* allocString)(const OLECHAR*) = nullptr;
    HRESULT(WINAPI* initialize)(LPVOID, DWORD) = nullptr;

    bool loaded() const { return createStandard && resultFromObject && allocString && initialize; }
};

template <typename Function>
void lookUp(Function& function, HMODULE module, const char* name)
{
    if (module)
        function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const AccessibilityCalls& accessibilityCalls()
{
    static const AccessibilityCalls calls = [] {
        AccessibilityCalls found;
        const HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
        lookUp(found.createStandard, oleacc, "CreateStdAccessibleObject");
        lookUp(found.resultFromObject, oleacc, "LresultFromObject");
        lookUp(found.allocString, LoadLibraryW(L"oleaut32.dll"), "SysAllocString");
        lookUp(found.initialize, LoadLibraryW(L"ole32.dll"), "CoInitializeEx");
        return found;
    }();
    return calls;
}

bool isSelf(const VARIANT& child)
{
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The standard object of the static control, with the picture's name and
// the graphic role in place of its own; everything else is the standard's.
class PictureAccessible final : public IAccessible, public IOleWindow {
public:
    PictureAccessible(IAccessible* standard, HWND hwnd, std::wstring name)
        : standard_(standard), hwnd_(hwnd), name_(std::move(name))
    {
    }
    PictureAccessible(const PictureAccessible&) = delete;
    PictureAccessible& operator=(const PictureAccessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible))
            *object = static_cast<IAccessible*>(this);
        else if (iid == __uuidof(IOleWindow)) // how a client finds the window behind an object
            *object = static_cast<IOleWindow*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override
    {
        if (!hwnd)
            return E_POINTER;
        *hwnd = hwnd_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        if (!isSelf(child))
            return standard_->get_accName(child, name);
        if (!name)
            return E_POINTER;
        *name = accessibilityCalls().allocString(name_.c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        if (!isSelf(child))
            return standard_->get_accRole(child, role);
        if (!role)
            return E_POINTER;
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_GRAPHIC;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return standard_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override
    {
        return standard_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* badArgument) override
    {
        return standard_->Invoke(id, iid, locale, flags, parameters, result, exception, badArgument);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return standard_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return standard_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return standard_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override
    {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override
    {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return standard_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override
    {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override
    {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override
    {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override
    {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override
    {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override
    {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return standard_->put_accValue(child, value);
    }

private:
    ~PictureAccessible() { standard_->Release(); }

    IAccessible* standard_;
    HWND hwnd_;
    std::wstring name_;
    LONG references_ = 1;
};

LRESULT answerForPicture(HWND hwnd, WPARAM wParam, const std::wstring& name)
{
    const AccessibilityCalls& calls = accessibilityCalls();
    if (!calls.loaded())
        return 0;
    // Marshalling the answer to the asking process takes COM on the thread
    // the windows belong to; it stays for the life of the program.
    static const HRESULT com = calls.initialize(nullptr, COINIT_APARTMENTTHREADED);
    static_cast<void>(com);
    IAccessible* standard = nullptr;
    if (FAILED(calls.createStandard(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&standard))))
        return 0;
    auto* picture = new PictureAccessible(standard, hwnd, name);
    const LRESULT result = calls.resultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(picture));
    picture->Release();
    return result > 0 ? result : 0; // else the standard object answers
}

LRESULT CALLBACK pictureProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    auto* name = reinterpret_cast<std::wstring*>(data);
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        if (const LRESULT answer = answerForPicture(hwnd, wParam, *name))
            return answer;
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, pictureProc, kPictureSubclass);
        delete name;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

} // namespace

void announceAsPicture(HWND picture, std::u16string_view name)
{
    auto* kept = new std::wstring(wide(name));
    if (!SetWindowSubclass(picture, pictureProc, kPictureSubclass, reinterpret_cast<DWORD_PTR>(kept)))
        delete kept;
}

} // namespace zq::win32
