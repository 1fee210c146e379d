#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ejrecords/codepage.h"

namespace torvaej {

// File name of the settings file in the program folder; all keys are in section "set".
inline constexpr std::string_view SettingsFileName = "duDezaro.ini";
inline constexpr std::string_view SettingsSection = "set";

// ProgramPath(SettingsFileName).
std::string SettingsPath();

// The settings as last loaded. The defaults are those of a missing file.
struct TSettings {
    std::string Language = "Polish";
    std::string CommName = "COM1";
    int32_t BaudRate = 115200;
    bool OnLine = false;
    int32_t Type = 0; // link: 0 serial port, 1 network
    std::string Ipaddress = "192.168.1.87";
    std::string MachineName = "TORVA Fenix";
    // The register's code page (key "CodePage"): how journal bytes read as text.
    TCodePage CodePage = TCodePage::Windows1250;

    // Derived at every load.
    bool IsPolish = true;    // false only for Language exactly "English"
    int32_t MachineType = 0; // 0 "TORVA Fenix", 1 "TORVA Fenix LUX", 2 any other name
    // Plain words when the file names a code page the program does not know
    // (the default is used then); empty otherwise.
    std::string CodePageProblem;
    // Plain words when "BaudRate" is not a whole number (empty included):
    // BaudRate keeps its default for the link, and the window shows no
    // selection; empty otherwise.
    std::string BaudRateProblem;
};

// The process-wide settings, used by the interface thread.
TSettings& Settings();

// Reads Language, CommName, BaudRate, OnLine, Type, Ipaddress, MachineName and CodePage (not
// DirStr) and recomputes IsPolish and MachineType. A BaudRate or CodePage the program cannot
// use is named in BaudRateProblem or CodePageProblem while the other keys load. A file that
// exists but cannot be read throws std::system_error and leaves settings unchanged.
void LoadSettings(TSettings& settings, const std::string& path = SettingsPath());
void LoadSettings(const std::string& path = SettingsPath());

// Writes Language, CommName, BaudRate (the text as given; an empty text keeps the value the
// file holds), Ipaddress, MachineName, Type, OnLine and CodePage, keeping everything else in
// the file, and creates the file when missing.
// The in-memory settings are not reloaded. Throws std::system_error when the file cannot be
// written.
void SaveSettings(std::string_view language, std::string_view portName,
                  std::string_view baudRateText, bool onLine, int32_t type,
                  std::string_view address, std::string_view machineName, TCodePage codePage,
                  const std::string& path = SettingsPath());

// The last folder chosen in the folder dialogs (key "DirStr"); empty when absent.
std::string ReadDirStr(const std::string& path = SettingsPath());
void WriteDirStr(std::string_view folder, const std::string& path = SettingsPath());

} // namespace torvaej
