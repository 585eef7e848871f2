#pragma once
// The Open URL window: fetches a picture (an address ending in ".jpg" or ".gif") and shows
// it, or fetches a web page and lists the pictures it refers to; OK opens the fetched
// picture as a document.  The downloaded files live in the program's private scratch
// folder.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include "platform/picturebox/picture_box.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;

namespace platform::picturebox {
class PictureBoxWidget;
}

namespace lumora {

// The picture references with `extension` (exact letter case) in one line of a page: for
// each occurrence, the text before it back to a "=" or a double quote, then the extension.
QStringList ListImages(const QString& line, const QString& extension);

// The address a double click on list entry `entry` fetches, for the page at `page`: an
// entry that starts with a scheme as it stands, one starting with "/" on the page's host,
// any other appended to the page's whole address.  The page's scheme is kept ("http://"
// when it names none).
QString PictureAddress(const QString& page, const QString& entry);

// The status bar text of a transfer state, or "" for a state that changes nothing.
QString TransferStateText(int state);

class frmOpenURL : public QDialog {
public:
    explicit frmOpenURL(QWidget* owner);
    ~frmOpenURL() override;

    QLineEdit* txtURL;
    QPushButton* Command1;  // OK
    QPushButton* Command2;  // Load
    QPushButton* Command3;  // Cancel
    QListWidget* List1;
    platform::picturebox::PictureBox Picture1;
    QStatusBar* StatusBar1;

    bool UrlLoaded = false;
    QString LoadedImageUrl;

    void Form_Load();
    void Form_QueryUnload();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void List1_DblClick();
    void Inet1_StateChanged(int state);

    // The size and time limits of one fetch (tests narrow them).
    static int& timeoutMs();
    static qint64& maxBytes();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Load; a picture that does not decode is told of only when `tellUndecodable` (OK tells
    // of it when it opens the picture).
    void load(bool tellUndecodable);
    static QString scratch(const char* name);
    static void removeScratchFiles();
    platform::picturebox::PictureBoxWidget* pictureView_;
    bool busy_ = false;
};

}  // namespace lumora
