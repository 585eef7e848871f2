/*
 * Finds the plug-in libraries in the program's folder and the user's data folder and records the
 * name and ProgID of each that answers. RgstrPlgns does the work: it tells the plug-in host which
 * folders are allowed, derives a ProgID from each file name, and asks the object of that ProgID
 * for its name, registering the library first if that fails. The outcome replaces the global
 * PlugInList.
 */
#include "imageapp/shell/plugins.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include "imageapp/document/prompts.h"
#include "platform/paths/locations.h"
#include "platform/plugins/plugin_host.h"

namespace lumora {

namespace pl = platform::plugins;

// Replaced as a whole by RgstrPlgns, so pointers and references into it do not outlive the next
// successful scan.
std::vector<PlugInInfo> PlugInList;

namespace {

const QStringList kLibraryPattern{QStringLiteral("*.so")};

// The libraries of a folder, in the order the listing gives them (normal files only).
QStringList libraries(const QString& folder) {
    return QDir(folder).entryList(kLibraryPattern, QDir::Files, QDir::Unsorted);
}

// Makes the object of `progId` and asks its name; false (nothing changed) when either step
// fails.
bool nameOf(const QString& progId, PlugInInfo& record) {
    std::string error;
    auto plugin = pl::PlugIn::create(progId.toStdString(), &error);
    if (!plugin) return false;
    // The object is needed just for this question and goes at the end of the function; the record
    // is filled only after both steps have succeeded.
    const auto name = plugin->getname();
    if (!name) return false;
    record.Name = QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
    record.ProgID = progId;
    return true;
}

}  // namespace

QString pluginsFolder() {
    return QCoreApplication::applicationDirPath() + "/plugins";
}

QStringList pluginFolders() {
    const QString user =
        QString::fromStdString((platform::paths::dataDir("lumora3") / "plugins").string());
    return {pluginsFolder(), user};
}

bool pluginsFolderHasLibraries() {
    for (const QString& folder : pluginFolders()) {
        if (!libraries(folder).isEmpty()) return true;
    }
    return false;
}

// Only the last extension is cut: "a.b.so" gives "a.b.PlugInClass". A name whose only dot comes
// first, such as ".so", is kept whole.
QString plugInClassOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf('.');
    return (dot > 0 ? fileName.left(dot) : fileName) + QStringLiteral(".PlugInClass");
}

void RgstrPlgns() {
    std::vector<std::string> allowed;
    for (const QString& f : pluginFolders()) allowed.push_back(f.toStdString());
    // Set before the first nameOf, which already creates plug-in objects.
    pl::setAllowedFolders(allowed);

    // The folder is kept beside the name because the ProgID comes from the name alone, while
    // registering needs the full path.
    struct File {
        QString folder, name;
    };
    std::vector<File> files;
    for (const QString& folder : pluginFolders()) {
        for (const QString& name : libraries(folder)) files.push_back({folder, name});
    }
    if (files.empty()) return;  // the list keeps what it held

    std::vector<PlugInInfo> found;
    for (const File& f : files) {
        PlugInInfo record;
        const QString progId = plugInClassOf(f.name);
        if (!nameOf(progId, record)) {
            // A library that others could change is not loaded at all: registering it again
            // would not help, and the user is to know why.
            const std::string path = QDir(f.folder).filePath(f.name).toStdString();
            if (const std::string unsafe = pl::unsafeReason(path); !unsafe.empty()) {
                MsgBox(QStringLiteral("The plug-in %1 was not loaded, because other users could "
                                      "change it and so run their code in this program (%2). "
                                      "Make the file and its folder writable by their owner "
                                      "only.")
                           .arg(f.name, QString::fromStdString(unsafe)),
                       vbOKOnly, vbCritical, QStringLiteral("Error loading plugin"));
                continue;
            }
            // Registered once, then tried again.
            pl::registerServer(path);
            if (!nameOf(progId, record)) {
                MsgBox(QStringLiteral("Error resigtring ") + f.name +
                           QStringLiteral(". Please try to register it manualy using "
                                          "RegSvr32.exe. Please make sure that the file have not "
                                          "been renamed."),
                       vbOKOnly, vbCritical, QStringLiteral("Error loading plugin"));
                continue;
            }
        }
        found.push_back(record);
    }
    // Swapped in only after all files were tried. If files exist but none answers, the list
    // becomes empty, unlike the early return above.
    PlugInList = std::move(found);
}

}  // namespace lumora
