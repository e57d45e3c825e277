// Numbers as the workbench shows them to people: counts with the user's digit grouping, and
// sizes in bytes, KB, MB or GB.
#pragma once

#include <cstdint>
#include <string>

#include "workbench/ShownText.h"

// Numbers written with the user's digit grouping separator.
TNumberText UserNumbers();

// A count with the user's digit grouping: 65,536.
std::wstring Grouped(uint64_t value);
// A size for people: bytes below a kilobyte, else KB, MB or GB with one decimal.
std::wstring ByteSize(uint64_t bytes);
