// The main window: a framed heading of three lines, the "Open" button that unpacks an
// archive chosen in the open dialog, and the status list in which the run reports.
#pragma once

#include <string>
#include <vector>

#include "ui/Forms.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TApplication& application);
    ~TForm1() override;

    TButton Button1;   // "Open"
    TLabel Label1;     // title line
    TLabel Label2;     // credits line
    TLabel Label3;     // the maker's web address; a click opens it
    TBevel Bevel1;     // etched frame around the three labels
    TMemo Memo1;       // the status list
    TOpenDialog od1;   // asks for the archive

    // Empties the status list, asks for an archive and unpacks it.
    void Button1Click(TObject* Sender);
    // Opens the maker's web address in the user's browser.
    void Label3Click(TObject* Sender);
    // Unpacks each archive into its own folder, one after the other, as if each had been
    // chosen in the open dialog: the list is emptied first, and a failure is shown in the
    // error box before the next archive. Used for dropped files and the command line.
    void Unpack(const std::vector<std::string>& archives);
};

extern TForm1* Form1;

// The maker's web address, set when the tool is built.
extern const char* const kMakerUrl;
