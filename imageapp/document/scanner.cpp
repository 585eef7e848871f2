/*
 * Lets the user choose an image source and acquires pictures from it through platform::scan. The
 * choice is kept there, not here, which is why acquisition passes on only a path.
 */
#include "imageapp/document/scanner.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

namespace lumora {

// The function object starts empty and is returned by reference, so assigning to the result
// changes what later selections use.
std::function<QString(const std::vector<platform::scan::Source>&)>& sourceDialogRunner() {
    static std::function<QString(const std::vector<platform::scan::Source>&)> runner;
    return runner;
}

short TWAIN_IsAvailable() {
    return platform::scan::IsAvailable() ? 1 : 0;
}

namespace {

// Returns the chosen source's name, or an empty string on Cancel; the caller has already ruled out
// an empty list.
QString chooseSource(QWidget* owner, const std::vector<platform::scan::Source>& sources) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Select Source"));
    auto* list = new QListWidget(&dialog);
    for (const auto& s : sources) {
        // simplified() drops the gaps of blank parts: no vendor, model "X1" and name "s0" give "X1
        // (s0)".
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 %2 (%3)").arg(s.vendor, s.model, s.name).simplified(), list);
        item->setData(Qt::UserRole, s.name);
        if (s.name == platform::scan::SelectedSource()) list->setCurrentItem(item);
    }
    // When the remembered source is not listed, the first row is preselected so that OK has an
    // answer.
    if (!list->currentItem()) list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted || !list->currentItem()) return QString();
    return list->currentItem()->data(Qt::UserRole).toString();
}

}  // namespace

QString TWAIN_SelectImageSource(QWidget* owner) {
    QString error;
    const std::vector<platform::scan::Source> sources = platform::scan::Sources(&error);
    // Checked before the empty list, so a failing manager is not reported as a missing scanner.
    if (!error.isEmpty()) return error;
    if (sources.empty()) return QStringLiteral("No scanner was found.");
    const QString chosen =
        sourceDialogRunner() ? sourceDialogRunner()(sources) : chooseSource(owner, sources);
    // Cancel keeps the earlier selection and returns "" like success, so the caller shows no
    // message.
    if (!chosen.isEmpty()) platform::scan::SelectSource(chosen);
    return QString();
}

platform::scan::AcquireResult TWAIN_AcquireToFilename(QWidget*, const QString& path) {
    return platform::scan::AcquireToFile(path);
}

}  // namespace lumora
