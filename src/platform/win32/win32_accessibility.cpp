#include "win32_accessibility.h"

#include "win32_library.h"
#include "win32_text.h"

#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>

#include <string>

namespace zq::win32 {

namespace {

constexpr UINT_PTR kAccessibleSubclass = 2;

// Loaded when a screen reader first asks, so the program starts without
// Active Accessibility and COM.
struct AccessibilityCalls {
    HRESULT(WINAPI* createStandard)(HWND, LONG, REFIID, void**) = nullptr;
    LRESULT(WINAPI* resultFromObject)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
    BSTR(WINAPI* allocString)(const OLECHAR*) = nullptr;
    HRESULT(WINAPI* initialize)(LPVOID, DWORD) = nullptr;

    bool loaded() const { return createStandard && resultFromObject && allocString && initialize; }
};

const AccessibilityCalls& accessibilityCalls()
{
    static const AccessibilityCalls calls = [] {
        AccessibilityCalls found;
        const HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
        found.createStandard = libraryFunction<decltype(found.createStandard)>(oleacc, "CreateStdAccessibleObject");
        found.resultFromObject = libraryFunction<decltype(found.resultFromObject)>(oleacc, "LresultFromObject");
        found.allocString = libraryFunction<decltype(found.allocString)>(LoadLibraryW(L"oleaut32.dll"),
                                                                         "SysAllocString");
        found.initialize = libraryFunction<decltype(found.initialize)>(LoadLibraryW(L"ole32.dll"), "CoInitializeEx");
        return found;
    }();
    return calls;
}

bool isSelf(const VARIANT& child)
{
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// What a control says of itself to a screen reader, in place of what the
// standard object would say.
struct Announced {
    LONG role = ROLE_SYSTEM_CLIENT;
    std::wstring name; // empty: the standard object's
};

// The control's standard object, with the control's role (and a name where
// it has one) in place of its own; everything else is the standard's.
class ControlAccessible final : public IAccessible, public IOleWindow {
public:
    ControlAccessible(IAccessible* standard, HWND hwnd, const Announced& announced)
        : standard_(standard), hwnd_(hwnd), announced_(announced)
    {}
    ControlAccessible(const ControlAccessible&) = delete;
    ControlAccessible& operator=(const ControlAccessible&) = delete;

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
        if (!isSelf(child) || announced_.name.empty())
            return standard_->get_accName(child, name);
        if (!name)
            return E_POINTER;
        *name = accessibilityCalls().allocString(announced_.name.c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        if (!isSelf(child))
            return standard_->get_accRole(child, role);
        if (!role)
            return E_POINTER;
        role->vt = VT_I4;
        role->lVal = announced_.role;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return standard_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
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
    ~ControlAccessible() { standard_->Release(); }

    IAccessible* standard_;
    HWND hwnd_;
    Announced announced_;
    LONG references_ = 1;
};

LRESULT answerFor(HWND hwnd, WPARAM wParam, const Announced& announced)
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
    auto* control = new ControlAccessible(standard, hwnd, announced);
    const LRESULT result = calls.resultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(control));
    control->Release();
    return result > 0 ? result : 0; // else the standard object answers
}

LRESULT CALLBACK announcingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    auto* announced = reinterpret_cast<Announced*>(data);
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        if (const LRESULT answer = answerFor(hwnd, wParam, *announced))
            return answer;
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, announcingProc, kAccessibleSubclass);
        delete announced;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void announce(HWND control, LONG role, std::u16string_view name)
{
    auto* kept = new Announced{role, wide(name)};
    if (!SetWindowSubclass(control, announcingProc, kAccessibleSubclass, reinterpret_cast<DWORD_PTR>(kept)))
        delete kept;
}

} // namespace

void announceAsPicture(HWND picture, std::u16string_view name)
{
    announce(picture, ROLE_SYSTEM_GRAPHIC, name);
}

void announceRole(HWND control, ControlKind kind)
{
    // Windows' standard objects give these roles themselves; Wine's give
    // every control but the text box the client role.
    if (kind == ControlKind::PushButton)
        announce(control, ROLE_SYSTEM_PUSHBUTTON, {});
    else if (kind == ControlKind::Label)
        announce(control, ROLE_SYSTEM_STATICTEXT, {});
}

} // namespace zq::win32
