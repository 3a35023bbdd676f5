#include "RunningWindow.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace netvia::ui {

bool RaiseRunningWindow(const QString &title)
{
#ifdef _WIN32
    const std::wstring text = title.toStdWString();
    HWND window = ::FindWindowW(nullptr, text.c_str());
    if (window == nullptr)
        return false;
    if (::IsIconic(window))
        ::ShowWindow(window, SW_RESTORE);
    // Allowed: the program the user has just started may hand the foreground on.
    ::SetForegroundWindow(window);
    return true;
#else
    Q_UNUSED(title);
    return false;
#endif
}

} // namespace netvia::ui
