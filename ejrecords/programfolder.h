#pragma once

#include <string>
#include <string_view>

namespace torvaej {

// The folder that holds the settings, language files, data and work files:
// $TORVAEJ_HOME when set and non-empty, else the folder of the running executable.
// Never ends in "/" (except for the root folder itself).
std::string ProgramFolder();

// ProgramFolder() + "/" + name.
std::string ProgramPath(std::string_view name);

// The folder of the running executable.
std::string ExecutableFolder();

// A file shipped with the programs (the language files): the program folder's
// copy when there is one, else the one beside the executable, so a data
// folder chosen with TORVAEJ_HOME need not hold a copy.
std::string ShippedFilePath(std::string_view name);

} // namespace torvaej
