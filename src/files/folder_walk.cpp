#include "files/folder_walk.h"

namespace {

const FolderPort* Installed = nullptr;

}  // namespace

void InstallFolderPort(const FolderPort* port) {
    Installed = port;
}

const FolderPort* InstalledFolderPort() {
    return Installed;
}
