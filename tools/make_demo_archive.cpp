// Builds the demo archive: make_demo_archive OUT.paq STORED=FILE...; a stored name ending
// in .jaz takes its file as the picture and stores it compressed.
#include <iostream>
#include <string>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make_demo_archive OUT.paq STORED=FILE...\n";
        return 2;
    }
    try {
        PaqWriter paq;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            if (eq == std::string::npos) throw std::runtime_error("expected STORED=FILE: " + arg);
            const std::string stored = arg.substr(0, eq);
            const Bytes data = ReadFileBytes(arg.substr(eq + 1));
            if (stored.size() > 4 && stored.compare(stored.size() - 4, 4, ".jaz") == 0) {
                paq.AddImage(stored, data, 9);
            } else {
                paq.Add(stored, data);
            }
        }
        paq.Save(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make_demo_archive: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
