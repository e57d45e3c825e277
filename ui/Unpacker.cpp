// The desktop tool's main block: make the application and its main window, run the message
// loop until the window is closed. Archives named on the command line (as "Open with" and a
// drop on the program's icon give them) are unpacked once the window shows.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/Forms.h"
#include "ui/Unit1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return RunMainBlock(instance, [] {
        TForm1 form(*Application);
        Form1 = &form;
        const std::vector<std::string> archives(__argv + 1, __argv + __argc);
        if (!archives.empty()) form.Post([&form, archives] { form.Unpack(archives); });
        Application->Run(form);
        Form1 = nullptr;
    });
}
