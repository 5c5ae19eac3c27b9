// The folders along a path, from the root, each one's chain walked whole.
#include <cstring>

#include "image/fat_internal.h"

using namespace fat_detail;

namespace {

// The last cluster of the folder's chain, walked whole: no more clusters
// than the most entries a folder may have need.
ImageError FolderEnd(FatVolume* volume, uint32_t first, uint32_t* last) {
    *last = 0;
    if (first == 0) {
        return ImageError::Ok;
    }
    const uint32_t most = FatMaxDirectoryEntries / (volume->ClusterBytes / 32);
    ChainWalk walk{};
    ImageError error = StartWalk(volume, first, &walk);
    for (bool end = false; error == ImageError::Ok && !end;) {
        if (walk.Count > most) {
            return ImageError::DirectoryTooLong;
        }
        error = StepWalk(volume, &walk, &end);
    }
    if (error != ImageError::Ok) {
        return error == ImageError::ChainLoops ? ImageError::FolderLoops : error;
    }
    *last = walk.Cluster;
    return ImageError::Ok;
}

// A folder of the walk as an entry: the root, or a folder by its first
// cluster.
FatEntry FolderEntry(const FatVolume* volume, const FatFolderWalk* walk) {
    FatEntry dir = FatRootEntry(volume);
    if (walk->Depth > 0) {
        dir.IsRoot = false;
        dir.FirstCluster = walk->First[walk->Depth];
        dir.ShortName[0] = 0;
    }
    return dir;
}

bool IsName(const char* name, const char* dots) {
    return std::strcmp(name, dots) == 0;
}

}  // namespace

ImageError FatWalkRoot(FatVolume* volume, FatFolderWalk* walk) {
    walk->Folder = FatRootEntry(volume);
    walk->Depth = 0;
    walk->First[0] = walk->Folder.FirstCluster;
    walk->Path[0] = '\\';
    walk->Path[1] = 0;
    walk->NameEnd[0] = 1;
    return FolderEnd(volume, walk->First[0], &walk->Last[0]);
}

ImageError FatWalkInto(FatVolume* volume, FatFolderWalk* walk, const char* name) {
    if (IsName(name, ".")) {
        return ImageError::Ok;
    }
    if (IsName(name, "..")) {
        if (walk->Depth > 0) {
            walk->Depth--;
            walk->Folder = FolderEntry(volume, walk);
            walk->Path[walk->NameEnd[walk->Depth]] = 0;
        }
        return ImageError::Ok;
    }
    FatEntry found;
    ImageError error = FatFindEntry(volume, &walk->Folder, name, &found);
    if (error != ImageError::Ok) {
        return error;
    }
    return FatWalkEnter(volume, walk, name, found);
}

ImageError FatWalkEnter(FatVolume* volume, FatFolderWalk* walk, const char* name,
                        const FatEntry& found) {
    if ((found.Attributes & (FatDirectory | FatVolumeLabel)) != FatDirectory) {
        return ImageError::NotADirectory;
    }
    // Only a ".." entry may name the root by cluster 0; a folder that does
    // would be the root read again under another name.
    if (found.FirstCluster == 0) {
        return ImageError::FolderAtRoot;
    }
    if (walk->Depth == FatMaxDepth) {
        return ImageError::PathTooDeep;
    }
    uint32_t last;
    ImageError error = FolderEnd(volume, found.FirstCluster, &last);
    if (error != ImageError::Ok) {
        return error;
    }
    int n = walk->NameEnd[walk->Depth];
    if (walk->Depth > 0) {
        if (n + 1 >= FatPathSize) {
            return ImageError::BadPath;
        }
        walk->Path[n++] = '\\';
    }
    // Named as the directory spells it: its long name, else its short one.
    const char* spelled =
        found.LongName[0] != 0 && SameName(found.LongName, name) ? found.LongName : found.ShortName;
    for (const char* p = spelled; *p != 0; p++) {
        if (n + 1 >= FatPathSize) {
            return ImageError::BadPath;
        }
        walk->Path[n++] = *p;
    }
    walk->Path[n] = 0;
    walk->Depth++;
    walk->First[walk->Depth] = found.FirstCluster;
    walk->Last[walk->Depth] = last;
    walk->NameEnd[walk->Depth] = static_cast<uint16_t>(n);
    walk->Folder = found;
    return ImageError::Ok;
}

ImageError FatWalkPath(FatVolume* volume, const char* path, FatFolderWalk* walk) {
    ImageError error = FatWalkRoot(volume, walk);
    if (error != ImageError::Ok || path == nullptr) {
        return error;
    }
    char part[FatLongNameSize];
    const char* p = path;
    for (;;) {
        while (*p == '\\' || *p == '/') {
            p++;
        }
        if (*p == 0) {
            return ImageError::Ok;
        }
        int n = 0;
        for (; *p != 0 && *p != '\\' && *p != '/'; p++) {
            if (n + 1 >= FatLongNameSize) {
                return ImageError::BadPath;
            }
            part[n++] = *p;
        }
        part[n] = 0;
        error = FatWalkInto(volume, walk, part);
        if (error != ImageError::Ok) {
            return error;
        }
    }
}

ImageError FatFindDirectory(FatVolume* volume, const char* path, FatEntry* dir) {
    FatFolderWalk walk;
    ImageError error = FatWalkPath(volume, path, &walk);
    if (error == ImageError::Ok) {
        *dir = walk.Folder;
    }
    return error;
}
