// The commands of a document window that take a picture from outside the program or hand
// it out: Scan, Select source and the plug-ins of the Plugins menu.  Their scratch files
// ("Scan.tmp", "Plugin.tmp") live in the program's private temporary folder and are gone
// when a command ends, however it ends.

#include <QtCore/QFile>
#include <QtWidgets/QMdiSubWindow>

#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/scanner.h"
#include "imageapp/document/temp_files.h"
#include "platform/imageio/image_io.h"
#include "platform/plugins/plugin_host.h"

namespace lumora {

using platform::picturebox::kScalePixels;

void frmDocument::mnuFileScanSelectSource_Click() {
    const QString error = TWAIN_SelectImageSource(this);
    if (!error.isEmpty()) MsgBox(error, vbOKOnly, vbCritical);
}

void frmDocument::mnuFileScanScan_Click() {
    DocumentHost* host = host_;
    {
        const ScratchFile scan(tempFilePath(QStringLiteral("Scan.tmp")));
        if (scan.path().isEmpty()) {
            MsgBox(QString::fromLatin1(platform::imageio::kErrFileAccess), vbOKOnly, vbCritical);
            return;
        }
        const platform::scan::AcquireResult acquired = TWAIN_AcquireToFilename(this, scan.path());
        if (acquired.outcome == platform::scan::AcquireResult::Outcome::Failed) {
            MsgBox(acquired.error, vbOKOnly, vbCritical);
        } else if (acquired.outcome == platform::scan::AcquireResult::Outcome::Acquired &&
                   QFile::exists(scan.path())) {
            // The picture is read before a window is made for it, so a file that cannot be
            // read leaves no empty window behind.
            const platform::imageio::LoadResult loaded = FileFormat::NViewLibLoad(scan.path(), QStringLiteral("the scanned picture"));
            if (!loaded.ok()) {
                MsgBox(loaded.error, vbOKOnly, vbCritical);
            } else if (host) {
                frmDocument* doc = host->LoadNewDoc();
                doc->DrawIMG.setAutoSize(true);
                doc->DrawIMG.setPicture(loaded.image);
                doc->DrawIMG.setAutoSize(false);
                doc->DrawIMG.Refresh();
                doc->PlaceGrips(0, 0);
                doc->FitToPicture();
                doc->DrawIMG.setScaleMode(kScalePixels);
                doc->syncWidgets();
            }
        }
    }
    // This window may be gone by now (a scan does not close it, but be safe).
    if (host) host->hostWindow()->setFocus();
}

void frmDocument::mnuPlugin_Click(int index) {
    auto fail = [this] {
        prompts().msgBox(QStringLiteral("Error while running plugin. Quiting plugin."), vbOKOnly,
                         vbCritical, QStringLiteral("Plugin error"));
        setFocus();
    };
    if (index < 0 || index >= static_cast<int>(mnuPlugIn.size()) || !host_) return fail();
    const QString progId = mnuPlugIn[static_cast<std::size_t>(index)]->data().toString();
    std::string error;
    const std::unique_ptr<platform::plugins::PlugIn> obj =
        platform::plugins::PlugIn::create(progId.toStdString(), &error);
    if (!obj) return fail();

    const ScratchFile exchange(tempFilePath(QStringLiteral("Plugin.tmp")));
    if (exchange.path().isEmpty() || !host_->PlugInPicSave(exchange.path()).isEmpty())
        return fail();
    const int result = obj->DisplayForm(exchange.path().toStdString());
    if (QFile::exists(exchange.path()) && result == -1) {
        const platform::imageio::LoadResult loaded = FileFormat::NViewLibLoad(exchange.path());
        if (!loaded.ok()) return fail();
        mdlMain::SaveUndo();
        showWholePicture(loaded.image);
    }
    host_->hostWindow()->setFocus();
}

}  // namespace lumora
