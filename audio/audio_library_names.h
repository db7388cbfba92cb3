#pragma once

#include <string>
#include <vector>

// The file names each sound library is looked for under, in the order tried.
// The runtime soname comes first: it is the only name a normal installation
// has, the unversioned one exists only where the development package is.
struct TAudioLibraryNames {
  std::vector<std::string> PortAudio;
  std::vector<std::string> SDL2;
  std::vector<std::string> ALSA;

  static TAudioLibraryNames Default();
};
