// The folder of the running executable: where the program's data files
// (language files, "dialogs.ini", images named by descriptions) are read
// from, whatever the current directory is.
#pragma once

#include <string>

// Without a trailing separator; empty when the executable's path is unknown.
std::string program_folder();

// folder + "/" + name, or the name alone when the folder is empty.
std::string path_in_folder(const std::string& folder, const std::string& name);
