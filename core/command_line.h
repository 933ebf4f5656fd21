// The program's command line as one text, the way the program's design reads it: the
// arguments of the process (program path first) joined with blanks, each quoted by the
// Windows rules where needed, so that splitting the text by those rules (as
// KoSplitCommandLine does) gives back exactly the arguments.
#pragma once

#include <string>
#include <vector>

// The running process's command line (from /proc/self/cmdline; arguments are UTF-8).
std::wstring KoGetCommandLine();
// Joins arguments into one command line.
std::wstring KoJoinCommandLine(const std::vector<std::wstring>& args);
// Splits a command line by the Windows rules: blanks and tabs separate arguments
// outside double quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes a quoted part; 2n+1 give n backslashes and a literal quote;
// other backslashes are literal; "" inside a quoted part is a literal quote.
std::vector<std::wstring> KoSplitCommandLine(const std::wstring& line);
