#pragma once
// The image tree seen through the file-system interfaces: title readers reach files inside
// disc images and on discs the same way as files of host folders.
//
// Every answer is a new object. A wrapper of a file or folder that has since been removed or
// cleared answers neutral values (0, "", nullptr) instead of touching freed memory. A file
// system made over an existing tree borrows it (the tree must outlive every interface obtained
// from it); one made without a tree owns its tree, which lives while any of its interfaces does.
// Threads: one thread at a time per file system and everything obtained from it.

#include <memory>

#include "streams/file_system.h"

namespace zel {

class TImageTree;
class TFileEntry;

// Src nullptr: a new, owned tree whose file-operation progress reaches the notifier.
std::shared_ptr<IFileSystem> WrapImageTree(TImageTree* Src);
std::shared_ptr<IFileEntry> WrapFileEntry(TFileEntry* Src);
// The tree behind a file system made by WrapImageTree, else nullptr.
TImageTree* ImageTreeOf(IFileSystem& FileSystem);

}  // namespace zel
