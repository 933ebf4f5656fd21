// The version an installed external encoder program reports of itself, for the providers'
// version texts ("MPEG Layer-3 (LAME ver. 3.100)"): what is installed, not what the program
// was built against.
#pragma once

#include <string>

// How long, from a program's start, the asks for its version wait for its answer. The window
// asks, so this bounds how long the window waits once in a run, however long the program takes.
inline constexpr int kEncoderVersionWaitMs = 5000;
// How long a program has to answer before it is ended and its version is unknown for the run. A
// working program answers well within it on a machine whose every core is busy.
inline constexpr int kEncoderVersionRunMs = 60000;

// The words of a version text for the encoder program `program` of the provider key `key`:
// "ver. 3.100", "version unknown" when the program says nothing that matches, or "not installed"
// (these two in the program's language).
// The program is resolved as the provider manager that loaded `key` resolves its encoders (its
// providers folder, then PATH; PATH alone without such a manager) and run once per program file
// with the one argument `argument` (an argument vector, never a shell) and no input, in a thread
// of its own, for at most kEncoderVersionRunMs; its answer is kept for the rest of the run. The
// version is group 1 of the first match of the ECMAScript `pattern` in a line the program writes
// (standard output or error). An ask waits for the answer until `waitMs` after the program's
// start; a program slower than that is "version unknown" until it answers.
std::wstring KoEncoderProgramVersion(const std::wstring& key, const std::wstring& program,
                                     const std::string& argument, const std::string& pattern,
                                     int waitMs = kEncoderVersionWaitMs);

// Waits until every program asked for its version so far has answered or been ended, at most
// `timeoutMs`; false when one still runs.
bool WaitForEncoderVersions(int timeoutMs);
