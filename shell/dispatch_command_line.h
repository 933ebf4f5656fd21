// The command line as the user interface reads it at start-up: "--native-skin" and
// "--no-langs" (switches read elsewhere, declared here so that the parser accepts them) and
// "--convert-files" followed by one or more files, which become the current playlist. Any
// token that belongs to no option (the program's path first of all) is ignored; a command
// line that the parser rejects (an unknown option, "--convert-files" without a file) is
// read as one without files.
#pragma once

#include <string>
#include <vector>

// The files named after "--convert-files"; `args` holds the program path first.
std::vector<std::wstring> KoParseConvertFiles(const std::vector<std::wstring>& args);
