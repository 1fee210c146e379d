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

} // namespace torvaej
