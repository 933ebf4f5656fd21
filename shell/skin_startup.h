// The skin step of the user interface's start-up: unless the command line holds
// "--native-skin", the skins service is initialised; when that fails the user is told
// "Program error" and the program ends with exit code -1 without a message loop.
#pragma once

#include <string>

class IKoQueryInterface;

inline constexpr wchar_t kKoNativeSkinSwitch[] = L"--native-skin";

// False when the program must end (the message has been shown).
bool KoInitializeSkins(IKoQueryInterface& mgr, const std::wstring& commandLine);
