#pragma once
// The plug-ins found when the program starts.

#include <QtCore/QString>
#include <vector>

namespace lumora {

struct PlugInInfo {
    QString ProgID;
    QString Name;
};

// Filled by the discovery, entries numbered from 0.
extern std::vector<PlugInInfo> PlugInList;

// The plug-ins folder: "plugins" beside the program.
QString pluginsFolder();
// True when the plug-ins folder holds at least one plug-in library.
bool pluginsFolderHasLibraries();

// Finds and registers the plug-ins, filling PlugInList.
void RgstrPlgns();

}  // namespace lumora
