// The output of one run of a command under test: a fresh folder for the
// files it writes, and reading back its JSON. Header-only: the users link
// nlohmann_json.
#ifndef TESTS_SUPPORT_RUN_OUTPUT_H_
#define TESTS_SUPPORT_RUN_OUTPUT_H_

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {

// A fresh folder for one run's output (a unique name under the temporary
// folder, starting with `prefix`), removed again by the destructor.
class OutputFolder {
 public:
  explicit OutputFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / UniqueName(prefix)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~OutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The JSON document in the file; a discarded value when the file is missing
// or not JSON.
inline nlohmann::json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_RUN_OUTPUT_H_
