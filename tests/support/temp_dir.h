// A folder of its own for each test, removed with everything in it afterwards.
#pragma once

#include <string>

#include "wave_builder.h"

namespace wavetest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `contents` to `name` inside the folder and returns the file's path.
    std::string Write(const std::string& name, const Bytes& contents) const;
    std::string Write(const std::string& name, const std::string& contents) const;

  private:
    std::string path_;
};

Bytes ReadFile(const std::string& path);

}  // namespace wavetest
