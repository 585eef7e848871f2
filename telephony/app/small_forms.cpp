#include "telephony/app/small_forms.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ini/ini_file.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/office_button.h"
#include "telephony/app/window_place.h"

namespace kalvex {

// ---------------------------------------------------------------- forwarding

TfrmForward::TfrmForward(TCallManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("frmForward"));
    setWindowTitle(QStringLiteral("Rufumleitung"));
    edtSource = new QComboBox;
    edtSource->setEditable(true);
    edtDest = new QLineEdit;
    auto* type = new QGroupBox(QStringLiteral("Umleitungstyp"));
    auto* tl = new QVBoxLayout(type);
    const char* names[3] = {"fest", "bei besetzt", "verzögert"};
    for (int i = 0; i < 3; ++i) {
        rgForwardType[i] = new QRadioButton(QString::fromUtf8(names[i]));
        tl->addWidget(rgForwardType[i]);
    }
    rgForwardType[0]->setChecked(true);
    btForward = new QPushButton(QStringLiteral("Setzen"));
    btForward->setObjectName(QStringLiteral("btForward"));
    btUnforward = new QPushButton(QStringLiteral("Aufheben"));
    btUnforward->setObjectName(QStringLiteral("btUnforward"));
    btOK = new QPushButton(QStringLiteral("OK"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Quelle"), edtSource);
    form->addRow(QStringLiteral("Ziel"), edtDest);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btForward);
    buttons->addWidget(btUnforward);
    buttons->addWidget(btOK);
    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addWidget(type);
    main->addLayout(buttons);
    connect(edtSource, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
    connect(edtDest, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(btForward, &QPushButton::clicked, this, [this] {
        if (edtDest->text().isEmpty()) return;
        manager_.SetForward(edtSource->currentText(), edtDest->text(), ForwardType());
        RefreshSources();
    });
    connect(btUnforward, &QPushButton::clicked, this, [this] {
        manager_.CancelForward(edtSource->currentText(), ForwardType());
        RefreshSources();
    });
    connect(btOK, &QPushButton::clicked, this, &QDialog::hide);
    UpdateButtons();
}

int TfrmForward::ForwardType() const {
    for (int i = 0; i < 3; ++i)
        if (rgForwardType[i]->isChecked()) return i;
    return 0;
}

void TfrmForward::RefreshSources() {
    const QString typed = edtSource->currentText();
    edtSource->clear();
    edtSource->addItems(manager_.ForwardSources());
    edtSource->setEditText(typed);
    UpdateButtons();
}

void TfrmForward::UpdateButtons() {
    const bool source = !edtSource->currentText().isEmpty();
    btForward->setEnabled(source && !edtDest->text().isEmpty());
    btUnforward->setEnabled(source);
}

void TfrmForward::showEvent(QShowEvent* e) {
    RefreshSources();
    QDialog::showEvent(e);
}

// ---------------------------------------------------------------- callback

TfrmComplete::TfrmComplete(TCallManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("frmComplete"));
    setWindowTitle(QStringLiteral("Rückruf"));
    Label1 = new QLabel;
    Label1->setWordWrap(true);
    btActivate = new QPushButton(QStringLiteral("Aktivieren"));
    btCancel = new QPushButton(QStringLiteral("Abbrechen"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btActivate);
    buttons->addWidget(btCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(Label1);
    main->addLayout(buttons);
    connect(btActivate, &QPushButton::clicked, this, [this] { manager_.CompleteActivate(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { manager_.CompleteCancel(); });
}

void TfrmComplete::Sync() {
    if (!manager_.Complete.Visible) {
        if (isVisible()) hide();
        return;
    }
    Label1->setText(manager_.Complete.Question);
    if (!isVisible()) show();
    raise();
}

// ---------------------------------------------------------------- park identity

TfrmByteStr::TfrmByteStr(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Benutzereingabe"));
    auto* group = new QGroupBox(QStringLiteral("Kennung"));
    List = new QListWidget;
    for (int i = 1; i <= 255; ++i) List->addItem(QString::number(i));
    List->setCurrentRow(0);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(List);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Abbruch"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel(QStringLiteral("Bitte wählen Sie eine Verbindungskennung aus!")));
    main->addWidget(group);
    main->addLayout(buttons);
    Selection = QStringLiteral("1");
    connect(List, &QListWidget::currentTextChanged, this,
            [this](const QString& t) { Selection = t; });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, [this] {
        Selection.clear();
        reject();
    });
}

QString AskCallIdentity(TfrmByteStr& form) {
    form.Selection = form.List->currentItem() ? form.List->currentItem()->text() : QString();
    form.exec();
    return form.Selection;
}

// ---------------------------------------------------------------- debug

TfrmDebug::TfrmDebug(QWidget* parent, std::filesystem::path settings)
    : QDialog(parent), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(QStringLiteral("Debug-Ausgabe"));
    List = new QListWidget;
    List->setUniformItemSizes(true);  // one line each: no layout pass over all lines per line
    btClear = NewToolButton("btClear", QStringLiteral("Löschen der bisherigen Ausgaben"),
                            Glyph(QStringLiteral("DELETE"), 24).toImage());
    btSave = NewToolButton("btSave", QStringLiteral("in Datei sichern"));
    btClear->OnClick = [this] { Clear(); };
    btSave->OnClick = [this] {
        const QString file = QFileDialog::getSaveFileName(
            this, QString(), QString(), QStringLiteral("Textdatei (*.TXT) (*.txt)"));
        if (!file.isEmpty())
            SaveToFile(file.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)
                           ? file
                           : file + QStringLiteral(".txt"));
    };
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addWidget(btClear);
    buttons->addWidget(btSave);
    buttons->addStretch(1);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(3, 3, 3, 3);
    main->setSpacing(3);
    main->addLayout(buttons);
    main->addWidget(List);
    setMinimumSize(256, 96);
    resize(420, 300);
    ReadWindowPlace(*this, settings_, "DebugWindow");
}

TfrmDebug::~TfrmDebug() { SaveSettings(); }

void TfrmDebug::SaveSettings() const {
    WriteWindowPlace(*this, settings_, "DebugWindow");
}

void TfrmDebug::Add(const QString& line) {
    if (line.isEmpty()) return;
    const QString text =
        line.size() <= kMaxLineChars
            ? line
            : line.left(kMaxLineChars) +
                  QStringLiteral(" … [gekürzt: %1 Zeichen]").arg(line.size());
    List->addItem(text);
    chars_ += text.size();
    // A long session keeps the most recent lines.
    while (List->count() > kMaxLines || (chars_ > kMaxChars && List->count() > 1)) {
        QListWidgetItem* oldest = List->takeItem(0);
        chars_ -= oldest->text().size();
        delete oldest;
    }
    if (List->isVisible()) List->scrollToBottom();
}

void TfrmDebug::Clear() {
    List->clear();
    chars_ = 0;
}

bool TfrmDebug::SaveToFile(const QString& file) const {
    std::vector<QStringList> lines;
    for (int i = 0; i < List->count(); ++i) lines.push_back({List->item(i)->text()});
    return WriteGridLines(file.toStdString(), lines);
}

}  // namespace kalvex
