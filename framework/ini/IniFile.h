#pragma once
// The host's ini file: program settings and the connection profiles.
//
// Semantics of a Windows private-profile file: section and key names compare
// without regard to case; a value is read with surrounding blanks and one pair
// of enclosing double quotes removed; every call opens, reads or writes, and
// releases the file, so nothing is cached between calls.
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Value of the key, or DefaultString when the key, section or file is missing
// or the value is empty.
std::string IniGetStringValue(const std::string& TheIniFile, std::string_view IniSection,
                              std::string_view StringName, std::string_view DefaultString);
// Writes the key (creating section and file as needed); false when the write failed.
bool IniSetStringValue(const std::string& TheIniFile, std::string_view IniSection,
                       std::string_view StringName, std::string_view StringValue);
// Erases the section with all its keys; false when that failed.
bool IniDelSectionString(const std::string& TheIniFile, std::string_view IniSection);

// "KONEKSI_" + the profile number as two digits (KONEKSI_01 .. KONEKSI_25).
std::string ProfileSection(int number);

// The ten keys of one connection profile, in the order the delete shift copies them.
extern const std::vector<std::string> kProfileKeys;

// A connection profile as stored (user name and password still enciphered).
struct Profile {
  std::string Name, Host, Port, UserName, Password, DatabaseName, DatabaseReport, Id, HostVPN,
      Online;
};

// Profile list of the main window (bound 25) or the settings dialog (bound
// MaxKoneksi): the non-blank Names of KONEKSI_01..bound in number order; a blank
// Name of section 01 gives "KONEKSI_01 Empty"; with eraseEmpty, sections 02..bound
// whose Name is blank are erased from the file.
std::vector<std::string> ListProfiles(const std::string& iniFile, int bound, bool eraseEmpty);

// Delete of list item k (profile k + 1): every later profile moves down one
// number up to maxKoneksi, then every key of KONEKSI_25 is set to "".
void DeleteProfile(const std::string& iniFile, int k, int maxKoneksi);

}  // namespace lumora
