// The output settings dialogs in the program: the provider manager gets the format settings
// panel's makers, and the track list's settings rows get their launchers (Destination, Existing
// Files, Filename Template, Quality). The program calls this once at start-up.
#pragma once

void InstallOutputSettingsDialogs();
