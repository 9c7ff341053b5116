/*
 * Builds the three registry-backed folder values under the local-machine root. On destruction it
 * calls Get on each, in reverse load order, so an unread value is fetched before it is written
 * back.
 */
#include "halcyn/folder_settings.h"

namespace pv {
namespace {
constexpr platform::RegistryRoot kRoot = platform::RegistryRoot::LocalMachine;
}  // namespace

FolderSettings::FolderSettings()
    : library_("SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories\\LibraryDir", "", 0, kRoot),
      work_("SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories\\WorkDir", "", 0, kRoot),
      location_("SOFTWARE\\Ostrevan\\Signalhub\\Location", "", 0, kRoot) {}

FolderSettings::~FolderSettings() {
  // Reverse of the construction order, matching the header's rule.
  location_.Get();
  work_.Get();
  library_.Get();
}

}  // namespace pv
