#pragma once
// The program's entry: identity values a build left at their placeholders, one instance per
// executable name, then the application with its tray form.

#include <filesystem>

namespace kestrane {

// Replaces every identity value that still holds its build placeholder; a port of 0 becomes 26443.
void ReplaceIdentityPlaceholders();

// Job folders ("pfg" + 32 hex digits) that an earlier run left when Quit ended it at once. Returns how
// many were removed; anything else in the folder stays.
int RemoveLeftoverJobFolders(const std::filesystem::path& tempFolder);

// The whole start-up and the message loop; the process's exit code (200 for a second instance).
int ProgramMain(int argc, char** argv);

}  // namespace kestrane
