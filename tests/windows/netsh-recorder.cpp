/* A stand-in for Windows' netsh.exe in a test prefix: records how it was called and does nothing
 * else. Each call appends one line, UTF-8, to the file named by NETVIA_NETSH_RECORD: the wide
 * command line as the process received it, then each argument as CommandLineToArgvW splits it,
 * separated by the unit separator (0x1F). Exit status 0, as netsh's when a rule is made. */
#include <windows.h>
#include <shellapi.h>

static void append(HANDLE file, const wchar_t *text)
{
    char buffer[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written;
    if (n > 1)
        WriteFile(file, buffer, (DWORD)(n - 1), &written, NULL);
}

int main(void)
{
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"NETVIA_NETSH_RECORD", path, MAX_PATH))
        return 0;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const wchar_t *line = GetCommandLineW();
    append(file, line);
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(line, &argc);
    for (int i = 0; argv && i < argc; ++i) {
        append(file, L"\x1f");
        append(file, argv[i]);
    }
    append(file, L"\n");
    CloseHandle(file);
    return 0;
}
