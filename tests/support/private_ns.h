// Runs a test process inside a private mount namespace in which the host's
// fixed paths can be created and changed without touching the host.
#pragma once

#include <set>
#include <string>

namespace orvo_test {

// Moves the calling process (it must be root and single-threaded) into a
// private mount namespace: /run is a fresh tmpfs, and /usr, /var and /etc
// become writable overlays whose changes live in a hidden folder of it. Exits the
// process with a message when that cannot be done. Calling it again does
// nothing.
void EnterPrivateRoot();

// Mounts a tmpfs with the given options (e.g. "size=64k,mode=0755") on dir,
// creating dir first. Only inside EnterPrivateRoot(). Returns false on failure.
bool MountTmpfs(const std::string& dir, const std::string& options);

// Unmounts what MountTmpfs put on dir.
bool Unmount(const std::string& dir);

// Removes a file tree (like rm -rf); a missing path is fine.
void RemoveTree(const std::string& path);

// Writes text as the whole content of path, creating parent folders.
bool WriteFile(const std::string& path, const std::string& text, int mode = 0644);

// Reads the whole of path; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Whether the file system of folder dir can make unnamed files (O_TMPFILE),
// which the library's file publisher uses so that a writer killed before it
// publishes leaves nothing behind; overlayfs can only from Linux 6.6.
bool CanMakeUnnamedFile(const std::string& dir);

// The names in folder dir (without "." and ".."), sorted; empty when it
// cannot be read.
std::set<std::string> FolderEntries(const std::string& dir);

}  // namespace orvo_test
