// The desktop tool's main block: make the application and its main window, run the message
// loop until the window is closed.
#include <windows.h>

#include "ui/Forms.h"
#include "ui/Unit1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return RunMainBlock(instance, [] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}
