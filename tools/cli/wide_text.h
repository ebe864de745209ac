// Text in the command-line host is UTF-8, from its wide command line to its
// output and its JSON; every name it hands the platform goes as UTF-16, so no
// name passes through the ANSI code page (whose best-fit mapping would turn
// one name into another). Only the adapter's host boundary is ANSI.
#pragma once

#include <string>

namespace cli {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// A text of the adapter's host boundary (the ANSI code page) in UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

}  // namespace cli
