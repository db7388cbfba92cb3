// The first name each library is looked for under must be one that the
// runtime package installs: the development package, which brings the
// unversioned names, is missing on a normal installation.

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

TEST(AudioLibraryNames, FirstNamesBelongToRuntimePackages)
{
  const TAudioLibraryNames names = TAudioLibraryNames::Default();
  for (const std::vector<std::string>* list : {&names.PortAudio, &names.SDL2, &names.ALSA}) {
    const std::string& name = list->front();
    SCOPED_TRACE(name);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
    // The file itself, not its target, but in the folder where the package
    // database has it (the loader may report /lib for /usr/lib).
    const std::filesystem::path opened = map->l_name;
    const std::string path = (std::filesystem::canonical(opened.parent_path()) / opened.filename()).string();
    dlclose(handle);
    const TCommandResult owner = RunCommand("dpkg -S '" + path + "'");
    ASSERT_EQ(owner.ExitCode, 0) << owner.Output;
    const std::string package = owner.Output.substr(0, owner.Output.find(':'));
    EXPECT_FALSE(package.ends_with("-dev")) << path << " comes from " << package;
  }
}
