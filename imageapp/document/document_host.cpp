/*
 * Keeps the one installed host pointer, without owning it, and cuts file names from paths.
 */
#include "imageapp/document/document_host.h"

namespace lumora {

namespace {

DocumentHost*& installedHost() {
    static DocumentHost* host = nullptr;
    return host;
}

}  // namespace

DocumentHost* Host() {
    return installedHost();
}

void InstallHost(DocumentHost* host) {
    installedHost() = host;
}

void RemoveHost(const DocumentHost* host) {
    // A host installed later stays when an earlier one is removed.
    if (installedHost() == host) installedHost() = nullptr;
}

QString DocumentHost::GetFileName(const QString& path) {
    // For "a/b/" the scan starts at "b" and the result is "b/".
    for (qsizetype p = path.size() - 2; p >= 0; --p) {
        if (path[p] == '/' || path[p] == '\\') return path.mid(p + 1);
    }
    return QString();
}

}  // namespace lumora
