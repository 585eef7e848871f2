#pragma once
// Saving a document's picture: the copy and write that the document's Save As and the main
// window's saves share, and the desktop's list of recent documents, which the pictures the
// program opens and saves join.

#include <QtCore/QString>

namespace lumora {

class frmDocument;

enum class SaveKind { Bmp, Jpeg };

// Copies what the document's picture box shows (drawings included) into its save copy and
// writes it: as BMP, or as JPEG after asking for the quality.  "" or the message that names
// the file and why it could not be written.
QString SaveDocumentPicture(frmDocument& doc, const QString& path, SaveKind kind);

// Adds a picture the user opened or saved to the desktop's list of recent documents.
void SHAddToRecentDocs(const QString& path);

}  // namespace lumora
