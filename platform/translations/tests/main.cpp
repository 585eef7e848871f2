// Qt's own texts in the language installed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "platform/translations/translations.h"

namespace {

using platform::translations::installQtTranslations;

QString ButtonText(QMessageBox::StandardButton which) {
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    return box.button(which)->text();
}

// The texts of a file dialog drawn by Qt (not the desktop's own).
QStringList FileDialogTexts(QFileDialog::AcceptMode mode) {
    QFileDialog d;
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(mode);
    QStringList texts;
    for (const QLabel* l : d.findChildren<QLabel*>()) texts << l->text();
    if (auto* box = d.findChild<QDialogButtonBox*>())
        for (const QAbstractButton* b : box->buttons()) texts << b->text();
    return texts;
}

TEST(QtTranslations, GermanDialogsSayJaNeinOeffnenAbbrechen) {
    EXPECT_EQ(ButtonText(QMessageBox::Yes), "&Yes");
    ASSERT_TRUE(installQtTranslations(QStringLiteral("de")));
    EXPECT_TRUE(installQtTranslations(QStringLiteral("de")));  // once is enough
    EXPECT_EQ(ButtonText(QMessageBox::Yes), "&Ja");
    EXPECT_EQ(ButtonText(QMessageBox::No), "&Nein");
    const QStringList open = FileDialogTexts(QFileDialog::AcceptOpen);
    EXPECT_TRUE(open.contains("Suchen in:")) << open.join('|').toStdString();
    EXPECT_TRUE(open.contains("&Öffnen")) << open.join('|').toStdString();
    EXPECT_TRUE(open.contains("Abbrechen")) << open.join('|').toStdString();
    const QStringList save = FileDialogTexts(QFileDialog::AcceptSave);
    EXPECT_TRUE(save.contains("S&peichern")) << save.join('|').toStdString();
    EXPECT_FALSE(installQtTranslations(QStringLiteral("xx")));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A file dialog keeps its history in Qt's own settings file (QtProject.conf) in the
    // user's folder of settings: this run's dialogs keep theirs in a home of their own.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
