/* Prints the text on the Windows clipboard, UTF-8, to the file named by its one argument (the
 * prefix's clipboard is Windows', whatever X has): what a test copied out of a window with Ctrl+C
 * is read back with it. Exit status 0 with the text, 1 when the clipboard holds no text. */
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    if (!OpenClipboard(NULL))
        return 1;
    int status = 1;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *text = data ? (const wchar_t *)GlobalLock(data) : NULL;
    if (text) {
        int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
        char *bytes = n > 0 ? (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)n) : NULL;
        if (bytes && WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL) == n) {
            HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
            DWORD written = 0;
            if (file != INVALID_HANDLE_VALUE) {
                if (WriteFile(file, bytes, (DWORD)(n - 1), &written, NULL) && written == (DWORD)(n - 1))
                    status = 0;
                CloseHandle(file);
            }
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return status;
}
