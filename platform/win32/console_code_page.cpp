// While the program runs, its console reads what it prints as UTF-8: the manifest makes UTF-8
// the program's code page, so a file name is printed in UTF-8. The console's output code page
// belongs to the shell that started the program and outlives it, so the old one is put back
// when the program ends, by returning or by Ctrl+C.
#include <windows.h>

namespace {

UINT previousCodePage = 0;  // 0: nothing to give back

void RestoreCodePage() {
    if (previousCodePage != 0) SetConsoleOutputCP(previousCodePage);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    RestoreCodePage();
    return FALSE;  // the system's own handling ends the program, as without this handler
}

struct ConsoleInUtf8 {
    ConsoleInUtf8() {
        // Without a console (output to a file or a pipe) there is no code page to set.
        UINT current = GetConsoleOutputCP();
        if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
        previousCodePage = current;
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    ~ConsoleInUtf8() { RestoreCodePage(); }
};

// Made before main runs, and undone after it returns.
const ConsoleInUtf8 consoleInUtf8;

}  // namespace
