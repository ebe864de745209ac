// The generic parameter page: a label, a trackbar slider and an edit field
// per parameter, built in the window the page is activated in.
#include "plugins/kit/plugin_kit.h"

#include <commctrl.h>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace plugkit {

namespace {

// Shows an object's parameters as rows of controls and writes each change back at once. SetObjects
// must supply the object before Activate builds the window; Show then makes it visible, and
// Deactivate or the destructor takes it down. User input arrives in WindowProc, which finds the
// page through the window's user data and passes it to SliderMoved or EditChanged. Each of these
// sets the parameter, reads back what the object kept and refreshes the other control. The
// updating flag keeps such refreshes from being taken for user input.
const wchar_t kPageClass[] = L"PlugKitParameterPage";
LONG pageWindows = 0;  // page windows alive; the class goes with the last

const int kMargin = 8;
// Distance from one row's top to the next; the tallest control is the slider, at kHeight + 6 = 30.
const int kRow = 40;
const int kLabelWidth = 110;
const int kSliderWidth = 180;
const int kEditWidth = 70;
const int kHeight = 24;

bool RegisterPageClass(LRESULT(CALLBACK* proc)(HWND, UINT, WPARAM, LPARAM)) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour as a class brush only with 1 added, since colour 0 would
    // otherwise read as no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kPageClass;
    // The class may still be registered by another open page, which is just as good.
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

ParameterPage::ParameterPage(std::wstring pageTitle) : title(std::move(pageTitle)) {
    ObjectCreated();
    // Accounts for the creator's reference, which doesn't pass through AddRef; the last Release
    // drops it again.
    ReferenceAdded();
}

ParameterPage::~ParameterPage() {
    // The window must go first, as its user data points to this page and a later message would
    // reach a deleted object.
    Deactivate();
    object.Reset();
    site.Reset();
    ObjectDestroyed();
}

STDMETHODIMP ParameterPage::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPropertyPage) return E_NOINTERFACE;
    *out = static_cast<IPropertyPage*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) ParameterPage::AddRef() {
    ReferenceAdded();
    return ++refCount;
}

STDMETHODIMP_(ULONG) ParameterPage::Release() {
    ReferenceDropped();
    // Kept in a local because refCount is gone once the page deletes itself.
    LONG left = --refCount;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP ParameterPage::SetPageSite(IPropertyPageSite* newSite) {
    site = ComPtr<IPropertyPageSite>::Share(newSite);
    return S_OK;
}

// The width has four margins: left, right and two between the columns, so 32 + 110 + 180 + 70 =
// 392. Three parameters give a height of 16 + 3 * 40 = 136; none still gets one row, 56.
SIZE ParameterPage::PageSize(LONG parameters) {
    SIZE size;
    size.cx = 2 * kMargin + kLabelWidth + kSliderWidth + kEditWidth + 2 * kMargin;
    size.cy = 2 * kMargin + (parameters > 0 ? parameters : 1) * kRow;
    return size;
}

STDMETHODIMP ParameterPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (!object) return E_UNEXPECTED;
    // One window at a time: a second Activate needs a Deactivate before it.
    if (window) return E_UNEXPECTED;
    if (!RegisterPageClass(&ParameterPage::WindowProc)) return E_FAIL;
    HINSTANCE module = ThisModule();
    // Created without WS_VISIBLE, so nothing appears until Show is called.
    window = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, title.c_str(),
                              WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, module, nullptr);
    if (!window) return E_FAIL;
    // Counted only once the window exists, to pair with the decrement in Deactivate.
    ++pageWindows;
    // Messages sent during creation come before this, find no page and get the default handling.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LONG count = object->ParameterCount();
    // Filling an edit field sends EN_CHANGE to the page window, which would otherwise write the
    // rounded text back as the parameter's value.
    updating = true;
    for (LONG i = 0; i < count; ++i) {
        // Zeroed so that a failed query leaves a null name, shown as an empty label.
        ParameterInfo info = {};
        object->GetParameterInfo(i, &info);
        int y = kMargin + i * kRow;
        int x = kMargin;
        HWND label = CreateWindowExW(0, L"STATIC", info.name ? info.name : L"", WS_CHILD | WS_VISIBLE | SS_LEFT, x,
                                     y + 4, kLabelWidth, kHeight, window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(LabelId(i))), module, nullptr);
        // The columns start at 8, 126 and 314, and the last ends at 384, one margin short of the
        // width from PageSize.
        x += kLabelWidth + kMargin;
        HWND slider = CreateWindowExW(0, TRACKBAR_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_HORZ, x, y,
                                      kSliderWidth, kHeight + 6, window,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(SliderId(i))), module, nullptr);
        // Both ends of the range travel in one LPARAM, so kSliderSteps has to fit in 16 bits.
        SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, kSliderSteps));
        SendMessageW(slider, TBM_SETPAGESIZE, 0, kSliderSteps / 10);
        x += kSliderWidth + kMargin;
        HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                    x, y + 2, kEditWidth, kHeight, window,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(EditId(i))), module, nullptr);
        for (HWND h : {label, slider, edit}) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        float value = 0;
        object->GetParameter(i, &value);
        // Sets both controls; ShowValue restores updating to what it was, so it stays true for the
        // whole loop.
        ShowValue(i, value, true, true);
    }
    updating = false;
    return S_OK;
}

// May be called without a window, as the destructor does after an earlier Deactivate. Windows lets
// only the thread that created a window destroy it, so this must run on the thread that called
// Activate.
STDMETHODIMP ParameterPage::Deactivate() {
    if (!window) return S_OK;
    // Cut off first, so that messages sent while the window is destroyed no longer reach the page.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    window = nullptr;
    // With the last window gone the class goes too, so no registration is left pointing to
    // WindowProc if the module is unloaded.
    if (--pageWindows == 0) UnregisterClassW(kPageClass, ThisModule());
    return S_OK;
}

STDMETHODIMP ParameterPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    ZeroMemory(info, sizeof *info);
    info->cb = sizeof *info;
    size_t bytes = (title.size() + 1) * sizeof(wchar_t);
    // Task memory, which the caller frees.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!info->pszTitle) return E_OUTOFMEMORY;
    CopyMemory(info->pszTitle, title.c_str(), bytes);
    // Before SetObjects there is no count to ask for, so the size is that of one row.
    info->size = PageSize(object ? object->ParameterCount() : 1);
    return S_OK;
}

// Only the first object is used. A count of zero is how the host makes the page let go of its
// object.
STDMETHODIMP ParameterPage::SetObjects(ULONG count, IUnknown** objects) {
    object.Reset();
    if (count == 0) return S_OK;
    if (!objects || !objects[0]) return E_POINTER;
    HRESULT hr = objects[0]->QueryInterface(IID_IPlugKitParameters, object.OutVoid());
    if (FAILED(hr)) object.Abandon();  // a refused query hands out no reference
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

STDMETHODIMP ParameterPage::Show(UINT command) {
    if (!window) return E_UNEXPECTED;
    ShowWindow(window, command);
    return S_OK;
}

STDMETHODIMP ParameterPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!window) return E_UNEXPECTED;
    MoveWindow(window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP ParameterPage::IsPageDirty() { return dirty ? S_OK : S_FALSE; }

STDMETHODIMP ParameterPage::Apply() {
    // Changes reach the object as they are made.
    dirty = false;
    return S_OK;
}

// At three significant digits a large value would turn into an exponent, so from 1000 up it is
// shown whole: 1234.6 gives "1235", while 0.12345 gives "0.123". The size is in characters, not
// bytes.
void ParameterPage::FormatValue(float value, wchar_t* text, size_t size) {
    const double v = value;
    swprintf(text, size, std::fabs(v) >= 1000 ? L"%.0f" : L"%.3g", v);
}

void ParameterPage::ShowValue(int index, float value, bool slider, bool edit) {
    ParameterInfo info = {};
    if (!object || FAILED(object->GetParameterInfo(index, &info))) return;
    // The old value is restored at the end, so a call from within Activate doesn't switch the
    // guard off early.
    bool was = updating;
    updating = true;
    if (slider) {
        float span = info.maximum - info.minimum;
        // Maps the range onto the slider: for -20 to 20, a value of 10 is 30 / 40, three quarters
        // of kSliderSteps. An empty range would divide by zero and so gets position 0.
        LONG pos = span > 0 ? std::lround((value - info.minimum) / span * kSliderSteps) : 0;
        SendDlgItemMessageW(window, SliderId(index), TBM_SETPOS, TRUE, pos);
    }
    if (edit) {
        wchar_t text[32];
        FormatValue(value, text, 32);
        SetDlgItemTextW(window, EditId(index), text);
    }
    updating = was;
}

void ParameterPage::SliderMoved(int index) {
    ParameterInfo info = {};
    if (!object || FAILED(object->GetParameterInfo(index, &info))) return;
    LONG pos = static_cast<LONG>(SendDlgItemMessageW(window, SliderId(index), TBM_GETPOS, 0, 0));
    // The reverse of the mapping in ShowValue: three quarters of the way along a range of -20 to
    // 20 gives -20 + 40 * 0.75 = 10.
    float value = info.minimum + (info.maximum - info.minimum) * static_cast<float>(pos) / kSliderSteps;
    object->SetParameter(index, value);
    // Read back because the object may have changed the value, for example by clamping it. Only
    // the edit field is refreshed; the slider is where the user put it.
    object->GetParameter(index, &value);
    ShowValue(index, value, false, true);
    dirty = true;
    if (site) site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    OnChanged(index, value);
}

void ParameterPage::EditChanged(int index) {
    wchar_t text[64];
    GetDlgItemTextW(window, EditId(index), text, 64);
    wchar_t* end = nullptr;
    double parsed = std::wcstod(text, &end);
    // Nothing parsed: the field is empty or holds just a start such as "-".
    if (end == text) return;
    while (*end == L' ') ++end;
    if (*end) return;  // not a number yet: wait for more typing
    object->SetParameter(index, static_cast<float>(parsed));
    float value = 0;
    object->GetParameter(index, &value);
    // Only the slider follows. Rewriting the field would disturb the typing, so with a maximum of
    // 1 a typed 5 stays in the field while the slider goes to the end.
    ShowValue(index, value, true, false);
    dirty = true;
    if (site) site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    OnChanged(index, value);
}

LRESULT CALLBACK ParameterPage::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto page = reinterpret_cast<ParameterPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // While updating is set, changes come from ShowValue and not from the user, and they get the
    // default handling.
    if (page && !page->updating) {
        // A zero l means the window's own scroll bar, not a slider.
        if (message == WM_HSCROLL && l) {
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(l));
            // Ids are 1000 plus ten per parameter plus the kind of control, 1 for the slider and 2
            // for the edit field. So 1021 gives 21 % 10 = 1 and 21 / 10 = 2: the slider of
            // parameter 2.
            if (id > 1000 && (id - 1000) % 10 == 1) page->SliderMoved((id - 1000) / 10);
            return 0;
        }
        if (message == WM_COMMAND && HIWORD(w) == EN_CHANGE) {
            int id = LOWORD(w);
            if (id > 1000 && (id - 1000) % 10 == 2) page->EditChanged((id - 1000) / 10);
            return 0;
        }
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace plugkit
