// The desktop tool's text rules that need no window: the application title taken from the
// program's file name, and the full stop added to an error box's text.
#pragma once

#include <functional>
#include <string>

// Lowers the letters A to Z and leaves every other byte as it is.
std::string AsciiLower(std::string text);

// The application title: the program's file name without its folder, cut before its first
// ".", with every character after the first passed through lower (the first keeps its case).
// "C:\Games\UNPACKER.v2.exe" gives "Unpacker".
std::string ApplicationTitle(const std::string& modulePath,
                             const std::function<std::string(std::string)>& lower = AsciiLower);

// The text of the error box for an error's message: a "." is appended when the message is
// not empty and its last byte is above "." (a letter, a digit, a colon, any byte above 0x7F);
// a message ending in "." or a lower byte (space, "!", quote, parenthesis, comma, hyphen) is
// shown as it is.
std::string ErrorBoxText(const std::string& message);
