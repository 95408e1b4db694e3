#pragma once

#include <filesystem>

namespace controls {

// Copies the shipped default option file `name` from `defaults` into `folder` (created as
// needed) unless the folder has one already. The copy appears whole or not at all and is the
// folder group's to change (platform/SharedFolder.h). What cannot be done is reported once.
bool SeedOptionFile(const std::filesystem::path& folder, const char* name,
                    const std::filesystem::path& defaults);

}  // namespace controls
