#pragma once
// The plug-ins found when the program starts: the libraries in the program's own
// "plugins" folder and in the user's ($XDG_DATA_HOME/lumora3/plugins), each asked once for
// its name.  A library is loaded only when no other user can write it or its folder.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <vector>

#include "imageapp/document/document_host.h"  // PlugInInfo

namespace lumora {

// Filled by the discovery, entries numbered from 0; a library that could not be made and
// named has no entry (so it gets no menu item).
extern std::vector<PlugInInfo> PlugInList;

// The plug-ins folder beside the program, and the folders searched, in order.
QString pluginsFolder();
QStringList pluginFolders();
// True when a plug-ins folder holds at least one plug-in library.
bool pluginsFolderHasLibraries();

// Finds and registers the plug-ins, filling PlugInList.  A library whose class cannot be
// made is registered once and tried again; when that fails too, the user is told and the
// next library is tried.
void RgstrPlgns();

// The class name of a plug-in file: its name without the extension, then ".PlugInClass".
QString plugInClassOf(const QString& fileName);

}  // namespace lumora
