/*
 * Asks the user what to do with an incoming call and passes the answer to the call manager. The
 * manager's Prompt decides what is seen: Sync copies its texts and picture into the labels and
 * shows or hides the dialog to match. The four buttons only report a choice and leave the window
 * as it is, so it goes away at the next Sync that finds Prompt.Visible false. The manager and the
 * picture store are held by reference and must live as long as the dialog is used.
 */
#include "telephony/app/new_call_form.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "telephony/app/call_manager.h"
#include "telephony/app/picture_store.h"

namespace kalvex {
namespace {

// Each line of a text cut to the width, with "…" where it was cut.
QString Fitted(const QLabel& label, const QString& text) {
    // elidedText treats its text as a single line, so each line is cut by itself and the breaks
    // are put back afterwards; one overlong line does not shorten its neighbours.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = label.fontMetrics().elidedText(line, Qt::ElideRight, TfrmNewCall::kMaxTextWidth);
    return lines.join(u'\n');
}

}  // namespace

// Builds the dialog without showing it. The widgets belong to the dialog through Qt's parents and
// layouts, so none is deleted by hand. Picture 0 stands in the image label until Sync sets the
// caller's.
TfrmNewCall::TfrmNewCall(TCallManager& manager, const TPictureStore& pictures, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), manager_(manager), pictures_(pictures) {
    setObjectName(QStringLiteral("frmNewCall"));
    setWindowTitle(QStringLiteral("Hinweis"));
    auto* group = new QGroupBox(QStringLiteral("Neuer Anruf"), this);
    Label2 = new QLabel(QStringLiteral("Wollen Sie den Anruf von:"), group);
    Label1 = new QLabel(group);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label3 = new QLabel(QStringLiteral("annehmen?"), group);
    Label4 = new QLabel(group);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label5 = new QLabel(group);
    Label5->setObjectName(QStringLiteral("Label5"));
    // The caller's number and short message come from the network: shown as the text they
    // are, never as markup (whose pictures would be read from any file it names).
    for (QLabel* l : {Label1, Label4, Label5}) l->setTextFormat(Qt::PlainText);
    Image = new QLabel(group);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setAlignment(Qt::AlignTop);
    Image->setPixmap(QPixmap::fromImage(pictures_.Picture(0)));
    auto* text = new QVBoxLayout;
    text->addWidget(Label2);
    text->addWidget(Label1);
    text->addWidget(Label3);
    text->addWidget(Label4);
    text->addWidget(Label5);
    auto* row = new QHBoxLayout(group);
    row->addWidget(Image);
    row->addLayout(text, 1);
    btYes = new QPushButton(QStringLiteral("Ja"), this);
    btYes->setObjectName(QStringLiteral("btYes"));
    btYes->setDefault(true);
    btNo = new QPushButton(QStringLiteral("Nein"), this);
    btNo->setObjectName(QStringLiteral("btNo"));
    btIgnore = new QPushButton(QStringLiteral("Ignorieren"), this);
    btIgnore->setObjectName(QStringLiteral("btIgnore"));
    btAB = new QPushButton(QStringLiteral("AB"), this);
    btAB->setObjectName(QStringLiteral("btAB"));
    auto* buttons = new QHBoxLayout;
    for (auto* b : {btYes, btNo, btIgnore, btAB}) buttons->addWidget(b);
    auto* main = new QVBoxLayout(this);
    main->addWidget(group);
    main->addLayout(buttons);
    connect(btYes, &QPushButton::clicked, this, [this] { manager_.PromptYes(); });
    connect(btNo, &QPushButton::clicked, this, [this] { manager_.PromptNo(); });
    connect(btIgnore, &QPushButton::clicked, this, [this] { manager_.PromptIgnore(); });
    connect(btAB, &QPushButton::clicked, this, [this] { manager_.PromptAB(); });
}

void TfrmNewCall::Sync() {
    const TNewCallPrompt& p = manager_.Prompt;
    if (!p.Visible) {
        if (isVisible()) hide();
        return;
    }
    // The labels hold cut texts, so the new texts are cut before they are compared. Comparing the
    // uncut ones would find a difference on each call for a long text and resize the window each
    // time.
    const QString texts[3] = {Fitted(*Label1, p.Label1), Fitted(*Label4, p.Label4),
                              Fitted(*Label5, p.Label5)};
    if (!isVisible() || texts[0] != Label1->text() || texts[1] != Label4->text() ||
        texts[2] != Label5->text()) {
        Label1->setText(texts[0]);
        Label4->setText(texts[1]);
        Label5->setText(texts[2]);
        Image->setPixmap(QPixmap::fromImage(pictures_.Picture(p.ImageIndex)));
        adjustSize();
    }
    // Raised and activated only on the change from hidden to shown, so that repeated calls do not
    // take the focus again and again.
    if (!isVisible()) {
        show();
        raise();
        activateWindow();
    }
}

// Closing only hides the window and gives the manager no answer; the next Sync shows it again if
// Prompt.Visible is still set.
void TfrmNewCall::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
}

}  // namespace kalvex
