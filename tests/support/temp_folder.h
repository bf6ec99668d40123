// Test helpers for files: a private temporary folder and whole-file reads and
// writes.
#pragma once

#include <filesystem>
#include <string>

namespace orx::test {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_binary_file(const std::string& path);
void write_binary_file(const std::string& path, const std::string& bytes);

}  // namespace orx::test
