/*
 * Each way of dialling ends in btConnectClick: the dial button, Return in the field and redial. It
 * makes a TBookEntry of the field's text, adds it to the call manager as a call and starts it. The
 * state of calls is kept in the manager, so CallConnected asks it afresh at each key to choose
 * between tone and typing. The manager is held by reference and must outlive the window, while the
 * book may be null. The window's place is read at the end of the constructor and written by the
 * destructor.
 */
#include "telephony/app/dial_pad.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "telephony/app/oval_button.h"
#include "telephony/app/window_place.h"
#include "telephony/app/book_store.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/glyphs.h"

namespace kalvex {
namespace {

// Characters of a number as typed; any other makes the text a name.
bool IsNumberText(const QString& text) {
    // Digits of other scripts also pass isDigit, so the code is held below 128. "0123/45-6" is a
    // number, while a space or a "+" makes the text a name.
    for (QChar c : text)
        if (!(c.isDigit() && c.unicode() < 128) && !QStringLiteral("#()*-/").contains(c))
            return false;
    return true;
}

}  // namespace

TfrmDial::TfrmDial(TCallManager& manager, TBookStore* book, std::filesystem::path settings,
                   QWidget* parent)
    : QDialog(parent, Qt::Tool), manager_(manager), book_(book), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("frmDial"));
    setWindowTitle(QStringLiteral("Nummerneingabe"));
    edtNumber = new QLineEdit;
    edtNumber->setObjectName(QStringLiteral("edtNumber"));
    QFont f = edtNumber->font();
    f.setPointSize(16);
    edtNumber->setFont(f);
    auto* keys = new QGridLayout;
    static const char* const kKeys[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "*", "#"};
    static const char* const kNames[12] = {"bt1", "bt2", "bt3", "bt4", "bt5", "bt6",
                                           "bt7", "bt8", "bt9", "bt0", "btStern", "btGatter"};
    // Cell of each key, counted row by row in three columns: "0" has cell 10, so row 3, column 1,
    // between "*" (9) and "#" (11).
    static const int kPlace[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11};
    for (int i = 0; i < 12; ++i) {
        Keys[i] = new TOvalButton;
        Keys[i]->SetCaption(QString::fromLatin1(kKeys[i]));
        Keys[i]->setObjectName(QString::fromLatin1(kNames[i]));
        Keys[i]->setMinimumSize(48, 32);
        const QChar c = QChar::fromLatin1(kKeys[i][0]);
        Keys[i]->OnClick = [this, c] { PressKey(c); };
        keys->addWidget(Keys[i], kPlace[i] / 3, kPlace[i] % 3);
    }
    auto button = [this](const char* name, const QString& hint, const char* glyph) {
        auto* b = new QPushButton;
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        // In a dialog, Return would also click an auto-default button; here returnPressed alone
        // must dial, or one Return could act twice.
        b->setAutoDefault(false);
        if (glyph)
            b->setIcon(Glyph(QString::fromLatin1(glyph)));
        else
            b->setText(hint);
        return b;
    };
    btConnect = button("btConnect", QStringLiteral("Wählen"), "OFFHOOK");
    btDisconnect = button("btDisconnect", QStringLiteral("Auflegen"), "ONHOOK");
    btDel = button("btDel", QStringLiteral("letzte Ziffer löschen"), nullptr);
    // Without a glyph the button shows its whole hint, so a short caption replaces it; the hint
    // stays as the tool tip.
    btDel->setText(QStringLiteral("<"));
    btCallAgain = button("btCallAgain", QStringLiteral("Wahlwiederholung"), nullptr);
    btCallAgain->setText(QStringLiteral("W"));
    cbPresentation = new QCheckBox(QStringLiteral("Anzeige der Rufnummer"));
    cbPresentation->setObjectName(QStringLiteral("cbPresentation"));
    connect(btConnect, &QPushButton::clicked, this, [this] { btConnectClick(); });
    connect(btDisconnect, &QPushButton::clicked, this, [this] { btDisconnectClick(); });
    connect(btDel, &QPushButton::clicked, this, [this] { btDelClick(); });
    connect(btCallAgain, &QPushButton::clicked, this, [this] { btCallAgainClick(); });
    connect(edtNumber, &QLineEdit::returnPressed, this, [this] { btConnectClick(); });
    connect(cbPresentation, &QCheckBox::toggled, this,
            [this](bool on) { manager_.SetPresentation(on); });
    auto* row = new QHBoxLayout;
    for (QPushButton* b : {btConnect, btDisconnect, btDel, btCallAgain}) row->addWidget(b);
    auto* main = new QVBoxLayout(this);
    main->addWidget(edtNumber);
    main->addLayout(keys);
    main->addLayout(row);
    main->addWidget(cbPresentation);
    ReadWindowPlace(*this, settings_, "DialWindow", false);
}

// Saved in the destructor's body, while the dialog still has its geometry.
TfrmDial::~TfrmDial() { SaveSettings(); }

void TfrmDial::SaveSettings() const {
    WriteWindowPlace(*this, settings_, "DialWindow", false);
}

bool TfrmDial::CallConnected() const {
    // The list is tested first, because without calls CurrentCall names none that could be asked
    // for.
    return !manager_.CallList.empty() &&
           manager_.GetCallInfo(manager_.CurrentCall).State == csConnected;
}

void TfrmDial::PressKey(QChar c) {
    if (CallConnected()) {
        manager_.SendDigits(QString(c));
        return;
    }
    // The key goes to the end wherever the cursor stood: "12" with the cursor after the 1 becomes
    // "123" on key 3.
    edtNumber->setText(edtNumber->text() + c);
    edtNumber->setCursorPosition(int(edtNumber->text().size()));
}

void TfrmDial::btDelClick() {
    if (CallConnected()) return;
    QString t = edtNumber->text();
    // Cuts the last character, not the one at the cursor; an empty text stays empty.
    t.chop(1);
    edtNumber->setText(t);
}

void TfrmDial::btConnectClick() {
    const QString text = edtNumber->text();
    TBookEntry entry;
    entry.Rufnummer = text;
    entry.Name = text;
    // Only a name goes to the book. If it finds no entry with a number, the typed text itself is
    // dialled.
    if (!IsNumberText(text) && book_) {
        TBookEntry found;
        book_->LookupByName(text, found);
        if (!found.Rufnummer.isEmpty()) entry = found;
    }
    if (entry.Rufnummer.isEmpty()) return;
    // The call is added before MakeCall, which is told only where the dialling came from, not the
    // number.
    manager_.AddCall(entry.Rufnummer, entry.Name, 0, csIdle, entry.Bild.toInt(), entry.CallByCall,
                     entry.Klingel);
    manager_.MakeCall(TDialOrigin::DialPad);
}

void TfrmDial::btDisconnectClick() {
    if (!manager_.CallList.empty()) manager_.RemoveCall(manager_.CurrentCall);
}

void TfrmDial::btCallAgainClick() {
    // With no last number the field becomes empty, and btConnectClick returns without a call.
    edtNumber->setText(manager_.LastDialString);
    btConnectClick();
}

void TfrmDial::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Setting the box would fire toggled and send the value just read back to the manager.
    const QSignalBlocker block(cbPresentation);
    cbPresentation->setChecked(manager_.Presentation());
}

void TfrmDial::keyPressEvent(QKeyEvent* e) {
    // A field with the focus deletes for itself, at its cursor; this serves Backspace when the
    // focus is elsewhere.
    if (e->key() == Qt::Key_Backspace && !edtNumber->hasFocus()) {
        btDelClick();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace kalvex
