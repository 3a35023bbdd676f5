#pragma once
// Opening an address in the user's browser, and telling the user when no browser could start.

#include <QUrl>

namespace netvia::ui {

// A browser that ends in failure this soon after it was started failed to start (chromium as
// root without --no-sandbox ends after 1 to 2 s; xdg-open tries $BROWSER's commands in turn).
inline constexpr int BrowserStartGrace = 10000; // ms

// Opens url in the default browser. On Linux and the BSDs through xdg-open, which runs $BROWSER
// where no desktop environment chooses one (or $BROWSER itself without xdg-open): false when
// nothing could be started; when what started ends in failure within BrowserStartGrace, an
// error box says so then, without holding the window up meanwhile. Elsewhere the system's own
// way (QDesktopServices), which tells only whether it was asked.
bool OpenInDefaultBrowser(const QUrl &url);

} // namespace netvia::ui
