#include "imageapp/shell/plugins.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

namespace lumora {

std::vector<PlugInInfo> PlugInList;

QString pluginsFolder() {
    return QCoreApplication::applicationDirPath() + "/plugins";
}

bool pluginsFolderHasLibraries() {
    return !QDir(pluginsFolder()).entryList({QStringLiteral("*.so")}, QDir::Files).isEmpty();
}

void RgstrPlgns() {
    PlugInList.clear();
}

}  // namespace lumora
