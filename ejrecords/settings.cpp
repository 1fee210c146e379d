/*
 * Loads and saves the program's settings, all in one section of an ini file, along with the last
 * folder chosen in the folder dialogs. LoadSettings reads every key into a fresh TSettings, notes
 * any unusable BaudRate or CodePage in a problem text instead of failing, derives IsPolish and
 * MachineType, and only then moves the result into the target. The one-argument form fills the
 * process-wide instance from Settings(). SaveSettings and WriteDirStr only write keys, so callers
 * that want the new values in memory must call LoadSettings afterwards.
 */
#include "ejrecords/settings.h"

#include "ejrecords/inifile.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

std::string SettingsPath() {
    return ProgramPath(SettingsFileName);
}

TSettings& Settings() {
    // A function-local static, built on the first call, so every caller shares the same instance.
    static TSettings settings;
    return settings;
}

void LoadSettings(TSettings& settings, const std::string& path) {
    // Filled apart and assigned at the end, so a bad file leaves the settings as they were.
    const TIniFile ini(path);
    TSettings loaded; // starts with the defaults
    loaded.Language = ini.ReadString(SettingsSection, "Language", loaded.Language);
    loaded.CommName = ini.ReadString(SettingsSection, "CommName", loaded.CommName);
    // A damaged speed must not cost the other keys: the window shows no
    // selection and the link keeps the default.
    const std::string baudRate =
        ini.ReadString(SettingsSection, "BaudRate", std::to_string(loaded.BaudRate));
    // TryStrToInt allows no blanks or other characters, so "115200 " or "fast" leaves BaudRate at
    // 115200 and fills BaudRateProblem. A missing key reads back the default's own text and parses
    // cleanly.
    if (const auto rate = TryStrToInt(baudRate))
        loaded.BaudRate = *rate;
    else
        loaded.BaudRateProblem = "BaudRate=" + baudRate + " is not a line speed; " +
                                 std::to_string(loaded.BaudRate) + " is used until one is chosen";
    loaded.OnLine = ini.ReadBool(SettingsSection, "OnLine", loaded.OnLine);
    loaded.Type = ini.ReadInteger(SettingsSection, "Type", loaded.Type);
    loaded.Ipaddress = ini.ReadString(SettingsSection, "Ipaddress", loaded.Ipaddress);
    loaded.MachineName = ini.ReadString(SettingsSection, "MachineName", loaded.MachineName);
    const std::string codePage =
        ini.ReadString(SettingsSection, "CodePage", std::string(kDefaultCodePageName));
    // An unknown name leaves CodePage at its default and fills CodePageProblem.
    if (const auto page = CodePageNamed(codePage))
        loaded.CodePage = *page;
    else
        loaded.CodePageProblem = "CodePage=" + codePage +
                                 " is not a code page this program knows (" +
                                 "windows-1250, cp852, mazovia); windows-1250 is used";

    // The comparison is exact and case-sensitive, so "english" or an empty Language counts as
    // Polish.
    loaded.IsPolish = loaded.Language != "English";
    // Only these two exact names map to 0 and 1; any other name, including an empty one, gives 2.
    if (loaded.MachineName == "TORVA Fenix")
        loaded.MachineType = 0;
    else if (loaded.MachineName == "TORVA Fenix LUX")
        loaded.MachineType = 1;
    else
        loaded.MachineType = 2;

    // This is the only write to the target, so a throw anywhere above leaves it as it was.
    settings = std::move(loaded);
}

void LoadSettings(const std::string& path) {
    LoadSettings(Settings(), path);
}

void SaveSettings(std::string_view language, std::string_view portName,
                  std::string_view baudRateText, bool onLine, int32_t type,
                  std::string_view address, std::string_view machineName, TCodePage codePage,
                  const std::string& path) {
    TIniFile ini(path);
    ini.WriteString(SettingsSection, "Language", language);
    ini.WriteString(SettingsSection, "CommName", portName);
    // Writing nothing for an empty text leaves whatever BaudRate the file already holds.
    if (!baudRateText.empty()) ini.WriteString(SettingsSection, "BaudRate", baudRateText);
    ini.WriteString(SettingsSection, "Ipaddress", address);
    ini.WriteString(SettingsSection, "MachineName", machineName);
    ini.WriteInteger(SettingsSection, "Type", type);
    ini.WriteBool(SettingsSection, "OnLine", onLine);
    ini.WriteString(SettingsSection, "CodePage", CodePageName(codePage));
    ini.Save();
}

std::string ReadDirStr(const std::string& path) {
    // A missing key gives an empty string.
    return TIniFile(path).ReadString(SettingsSection, "DirStr", "");
}

void WriteDirStr(std::string_view folder, const std::string& path) {
    TIniFile ini(path);
    ini.WriteString(SettingsSection, "DirStr", folder);
    ini.Save();
}

} // namespace torvaej
