/*
 * Fetches an address and either previews the picture it gets or lists the picture references of a
 * page. The Load button, a double click in the list and, when needed, OK lead to load, which
 * writes picture bytes to the scratch file Bitmap.tmp; OK then renames that file and hands it to
 * the main window. UrlLoaded and LoadedImageUrl tell OK whether the fetched picture still belongs
 * to the address in the box, and busy_ keeps a second fetch or a close from starting while one
 * runs.
 */
#include "imageapp/shell/open_url_dialog.h"

#include <QtCore/QFile>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/shell/main_window.h"
#include "platform/http/http_get.h"
#include "platform/picturebox/picture_box_widget.h"

namespace lumora {

namespace {

// "scheme://" at the start of an address, or "".
QString schemeOf(const QString& address) {
    const qsizetype p = address.indexOf(QStringLiteral("://"));
    if (p <= 0) return QString();
    for (qsizetype i = 0; i < p; ++i) {
        const QChar c = address[i];
        if (!(c.isLetterOrNumber() || c == '+' || c == '-' || c == '.') || c.unicode() > 127)
            return QString();
    }
    return address.left(p + 3);
}

}  // namespace

// Works through the line from left to right, cutting off what has been searched. For <img
// src="a.gif"> and ".gif" the occurrence is at 11, the walk back stops at 10 just after the quote,
// and "a.gif" is added.
QStringList ListImages(const QString& line, const QString& extension) {
    QStringList found;
    QString s = line;
    for (;;) {
        const qsizetype p = s.indexOf(extension);  // 0-based place of the occurrence
        // An empty extension would be found at place 0 of any text, so it ends the search before
        // anything is listed.
        if (p < 0 || extension.isEmpty()) break;
        // The rest starts four characters after the occurrence, whatever the extension.
        const QString rest = s.mid(p + 4);
        const QString before = s.left(p);
        // Without a "=" or a quote the walk ends at 0, and the whole text before the occurrence is
        // taken.
        qsizetype start = before.size();
        while (start > 0 && before[start - 1] != '=' && before[start - 1] != '"') --start;
        found << before.mid(start) + extension;
        s = rest;
    }
    return found;
}

QString PictureAddress(const QString& page, const QString& entry) {
    if (!schemeOf(entry).isEmpty()) return entry;
    QString scheme = schemeOf(page);
    QString t = page.mid(scheme.size());
    if (scheme.isEmpty() || scheme.compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0)
        scheme = QStringLiteral("http://");
    // One closing slash is dropped because the last line puts its own between page and entry.
    if (t.endsWith('/')) t.chop(1);
    if (entry.startsWith('/')) {
        const qsizetype slash = t.indexOf('/');
        return scheme + (slash < 0 ? t : t.left(slash)) + entry;
    }
    return scheme + t + '/' + entry;
}

QString TransferStateText(int state) {
    switch (state) {
        case 0:
            return QStringLiteral("No state to report.");
        case 1:
            return QStringLiteral("Getting IP Address");
        case 2:
            return QStringLiteral("Found IP Address");
        case 3:
            return QStringLiteral("Connecting...");
        case 4:
            return QStringLiteral("Connected");
        case 5:
            return QStringLiteral("Sending Info");
        case 6:
            return QStringLiteral("Request Successfully sent");
        case 7:
            return QStringLiteral("Got Response");
        case 9:
            return QStringLiteral("Disconnecting...");
        case 10:
            return QStringLiteral("Finished...");
        case 11:
            return QStringLiteral("An Error has occured");
        case 12:
            return QStringLiteral("Finished");
        // State 8 has no text of its own and ends here with the unknown numbers;
        // Inet1_StateChanged then leaves the status bar as it is.
        default:
            return QString();
    }
}

// Hands out a reference to one static value, so an assignment through it holds for every later
// fetch of every dialog. The unit is milliseconds: 30000 is half a minute.
int& frmOpenURL::timeoutMs() {
    static int ms = 30000;
    return ms;
}

qint64& frmOpenURL::maxBytes() {
    static qint64 bytes = 64 * 1024 * 1024;
    return bytes;
}

QString frmOpenURL::scratch(const char* name) {
    return tempFilePath(QString::fromLatin1(name));
}

// Runs when the form loads, when it closes and at the end of OK or Cancel. An empty path, which
// the callers of scratch treat as no file to work with, is skipped.
void frmOpenURL::removeScratchFiles() {
    for (const char* name : {"Bitmap.tmp", "Site.tmp", "Download.tmp", "Bitmap.jpg"}) {
        const QString path = scratch(name);
        if (!path.isEmpty()) QFile::remove(path);
    }
}

frmOpenURL::frmOpenURL(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Open URL"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    txtURL = new QLineEdit(QStringLiteral("http://"), this);
    Command3 = new QPushButton(QStringLiteral("Cancel"), this);
    Command2 = new QPushButton(QStringLiteral("Load"), this);
    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command2->setDefault(true);
    // Otherwise a focused OK or Cancel would become the default button, and Enter would press it
    // instead of Load.
    for (QPushButton* b : {Command1, Command3}) b->setAutoDefault(false);
    List1 = new QListWidget(this);
    Picture1.setBorderStyle(1);
    Picture1.setInnerSize(300, 200);
    pictureView_ = new platform::picturebox::PictureBoxWidget(&Picture1, this);
    pictureView_->hide();
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(txtURL, 1);
    top->addWidget(Command3);
    top->addWidget(Command2);
    top->addWidget(Command1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(List1, 1);
    layout->addWidget(pictureView_, 1);
    layout->addWidget(StatusBar1);
    resize(520, 360);

    // Any change of the address makes the last fetch stale, also the change List1_DblClick makes
    // by setText.
    connect(txtURL, &QLineEdit::textChanged, this, [this] { UrlLoaded = false; });
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(List1, &QListWidget::itemDoubleClicked, this, [this] { List1_DblClick(); });
    fitCaption(this);
}

frmOpenURL::~frmOpenURL() {
    // Members are destroyed before the QDialog base deletes its child widgets, so Picture1 goes
    // while pictureView_ still exists. Clearing the callback first leaves Picture1 nothing to call
    // on the way.
    Picture1.onChange = nullptr;
}

void frmOpenURL::Form_Load() {
    removeScratchFiles();
}

void frmOpenURL::Form_QueryUnload() {
    removeScratchFiles();
}

void frmOpenURL::closeEvent(QCloseEvent* event) {
    if (busy_) {  // a fetch is under way: it ends first (its time-out bounds the wait)
        event->ignore();
        return;
    }
    Form_QueryUnload();
    QDialog::closeEvent(event);
}

void frmOpenURL::Inet1_StateChanged(int state) {
    const QString text = TransferStateText(state);
    if (!text.isEmpty()) StatusBar1->showMessage(text);
}

void frmOpenURL::Command2_Click() {
    load(true);
}

// Both branches collect their failure in error, so that busy_ is reset in one place before any
// message is shown. A picture that cannot be decoded still counts as loaded, a failed fetch or
// write does not.
void frmOpenURL::load(bool tellUndecodable) {
    if (busy_) return;
    busy_ = true;
    // The address is copied once, so the fetch, the decoding and LoadedImageUrl all use the same
    // text even if the box changes meanwhile.
    const QString t = txtURL->text();
    const platform::http::Limits limits{timeoutMs(), maxBytes()};
    auto report = [this](int state) { Inet1_StateChanged(state); };
    QString error, undecodable;
    // Lower case lets an address ending in ".JPG" take the picture branch too.
    const QString lastFour = t.right(4).toLower();
    if (lastFour == ".jpg" || lastFour == ".gif") {
        pictureView_->show();
        List1->hide();
        const QString file = scratch("Bitmap.tmp");
        // A fetch that fails leaves no earlier picture behind for OK to open.
        if (!file.isEmpty()) QFile::remove(file);
        const auto fetched = platform::http::get(QUrl(t), limits, report);
        if (!fetched.ok) {
            error = fetched.error;
            // The preview is given a null image, in place of the picture of an earlier fetch.
            FileFormat::LoadImageFile(Picture1, QImage());
        } else if (file.isEmpty()) {
            error = QString::fromLatin1(platform::imageio::kErrFileAccess);
        } else if (const QString written = platform::imageio::writePictureFile(file, fetched.body);
                   !written.isEmpty()) {
            // A disk that does not take the bytes is told as such, with nothing left behind.
            error = written;
        } else {
            const auto loaded = FileFormat::NViewLibLoad(file, t);
            FileFormat::LoadImageFile(Picture1, loaded.image);
            pictureView_->updateGeometry();
            // Set only once the bytes are on disk, since OK compares it with the box to decide
            // whether to fetch again.
            LoadedImageUrl = t;
            // Bytes that are no picture stay fetched: OK opens them as File Open opens such a
            // file, and says so then.
            if (tellUndecodable) undecodable = loaded.error;
        }
    } else {
        List1->show();
        List1->clear();
        pictureView_->hide();
        const auto fetched = platform::http::get(QUrl(t), limits, report);
        if (!fetched.ok) {
            error = fetched.error;
        } else {
            List1->clear();
            // Lines end at a carriage return, with or without a line feed after it.
            QString page = QString::fromUtf8(fetched.body);
            page.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
            for (const QString& line : page.split('\r')) {
                // Each line is searched once per extension, so the list follows this order within
                // a line: with a.jpg before b.gif, b.gif is listed first.
                for (const char* ext : {".gif", ".jpg", ".jpeg"})
                    List1->addItems(ListImages(line, QString::fromLatin1(ext)));
            }
        }
    }
    // Reset before the message boxes, because load, OK, the list and closeEvent all refuse to act
    // while it is set.
    busy_ = false;
    if (!error.isEmpty()) {
        MsgBox(error);
        return;
    }
    UrlLoaded = true;
    if (!undecodable.isEmpty()) MsgBox(undecodable);
}

void frmOpenURL::List1_DblClick() {
    QListWidgetItem* item = List1->currentItem();
    if (!item || busy_) return;
    // The address must be put in the box first, since load reads it from there.
    txtURL->setText(PictureAddress(txtURL->text(), item->text()));
    Command2_Click();
}

void frmOpenURL::Command1_Click() {
    if (busy_) return;
    // After a page was listed, LoadedImageUrl does not hold the page's address, so OK fetches it
    // again. The argument false keeps an undecodable picture from being reported here and again on
    // opening.
    if (txtURL->text() != LoadedImageUrl || !UrlLoaded) load(false);
    hide();
    const QString tmp = scratch("Bitmap.tmp"), jpg = scratch("Bitmap.jpg");
    // The file itself is the sign of success: load deletes it before a picture fetch, so after a
    // failed one there is nothing to open.
    if (!tmp.isEmpty() && QFile::exists(tmp)) {
        QFile::remove(jpg);  // the private folder: only a leftover of this program
        // QFile::rename does not overwrite an existing file, which is why the target is removed
        // first. The new name ends in ".jpg" even when the bytes are a GIF.
        if (!QFile::rename(tmp, jpg)) {
            MsgBox(QStringLiteral("Cannot rename the downloaded picture."));
        } else if (frmMain* main = MainForm()) {
            main->OpenFile(jpg, LoadedImageUrl);
        }
        // The file exists only for the length of the OpenFile call; the document gets the web
        // address as its second argument.
        QFile::remove(jpg);
    }
    Command3_Click();
}

// Also the last step of OK. Both ways end with Accepted, so the dialog's result does not tell a
// caller which button was pressed.
void frmOpenURL::Command3_Click() {
    Form_QueryUnload();
    if (frmMain* main = MainForm()) main->activateWindow();
    hide();
    done(QDialog::Accepted);
}

}  // namespace lumora
