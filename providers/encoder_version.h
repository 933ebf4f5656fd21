// The version an installed external encoder program reports of itself, for the providers'
// version texts ("MPEG Layer-3 (LAME ver. 3.100)"): what is installed, not what the program
// was built against.
#pragma once

#include <string>

// The words of a version text for the encoder program `program` of the provider key `key`:
// "ver. 3.100", "version unknown" when the program says nothing that matches, or "not installed"
// (these two in the program's language).
// The program is resolved as the provider manager that loaded `key` resolves its encoders (its
// providers folder, then PATH; PATH alone without such a manager) and run once per program file
// with the one argument `argument` (an argument vector, never a shell) and no input, for at most
// a few seconds; the answer is kept for the rest of the run. The version is group 1 of the first
// match of the ECMAScript `pattern` in a line the program writes (standard output or error).
std::wstring KoEncoderProgramVersion(const std::wstring& key, const std::wstring& program,
                                     const std::string& argument, const std::string& pattern);
