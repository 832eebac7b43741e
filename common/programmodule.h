#pragma once

#include "common/lazylibrary.h"

#include <QString>

namespace common {

// Where the program's module `fileName` is: beside the running program as installed
// (bin/../lib/quorvel/modules/), or in the build tree for a program of the build tree.
QString programsModulePath(const QString& fileName);

// A module of ours has one exported function, `symbol`, that gives its table of entries,
// whose first member is the table's version. The table of the module opened as `handle`
// when it is of this build; null with *why set otherwise.
const void* moduleEntries(void* handle, const char* symbol, int version, const QString& path,
                          QString* why);

// A module of ours beside the program (programsModulePath), loaded on first use and never
// unmapped, for modules whose libraries are not made to be unloaded (Qt's network library);
// `failure` says what goes without it. Never destroyed.
LazyLibrary& lastingModule(const QString& fileName, const char* symbol, int version,
                           const QString& failure);

} // namespace common
