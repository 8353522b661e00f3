#pragma once
// Replaces a file's content all at once: written to a temporary file beside
// it, synced, then renamed over it, so a crash leaves the old or the new
// content, never a mix.
#include <sys/types.h>

#include <string>

// mode is applied whatever the process umask; false when anything failed, in
// which case the old file is untouched and no temporary file is left.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);
