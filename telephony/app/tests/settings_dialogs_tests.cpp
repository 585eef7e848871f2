// The settings dialogs and the version label.

#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include "app_test_support.h"
#include "platform/ini/ini_file.h"
#include "telephony/app/area_codes.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/number_parts.h"
#include "telephony/app/office_button.h"
#include "telephony/app/settings_dialogs.h"
#include "telephony/app/version_label.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

// One dialog object goes through first start, OK and Cancel in turn, because the Cancel checks
// compare against what OK stored just before.
TEST(OptionsDialog, FirstStartWritesDefaultsAndCancelRestoresTheFile) {
    const fs::path root = TestFolders("options", "");
    TKalvexSettings settings;
    settings.File = root / "config" / "kalvex" / "Kalvex.ini";
    // Removed after TestFolders, so the constructor meets a missing file. The reads below fall
    // back to "?", so a default that was never written shows up as "?" and can't pass for a real
    // value.
    fs::remove(settings.File);
    {
        TfrmOptions options(settings, nullptr);
        EXPECT_EQ(options.windowTitle(), "ISDN Einstellungen");
        platform::ini::IniFile ini(settings.File);
        EXPECT_EQ(ini.readString("Optionen", "Entgeld", "?"), "0.12");
        EXPECT_EQ(ini.readString("Optionen", "SendMsg", "?"), "Kalvex");
        EXPECT_EQ(ini.readString("Optionen", "DataFile", "?"), "vorwahlen.txt");
        EXPECT_FALSE(options.edtAmt->isEnabled());

        // Number and announcement file are paired by index: 456 in slot 3 belongs to the file in
        // AB[3], while slot 0 gets a number without a file.
        options.edtMSN[0]->setText("123");
        options.edtMSN[3]->setText("456");
        options.AB[3]->setText("/ansage3.wav");
        QTest::keyClicks(options.edtEntgeld, ",");
        EXPECT_TRUE(options.edtEntgeld->text().contains(u'.'));
        options.rgReject[1]->setChecked(true);
        options.OKClick();
        // The settings object answers from the accepted values. 456 leads to the file of slot 3,
        // and 789, which stands in no slot, gives an empty name.
        EXPECT_TRUE(settings.HardReject());
        EXPECT_EQ(settings.AnnouncementFileForMsn("456"), "/ansage3.wav");
        EXPECT_EQ(settings.AnnouncementFileForMsn("789"), "");

        // These edits come after OK, so Cancel has to return to the accepted state: 999 goes back
        // to 456, not to the empty field of the first start. The unticked box must also disable
        // edtAmt again.
        options.edtMSN[3]->setText("999");
        options.chkbNebenstelle->click();
        EXPECT_TRUE(options.edtAmt->isEnabled());
        options.CancelClick();
        EXPECT_EQ(options.edtMSN[3]->text(), "456");
        EXPECT_FALSE(options.chkbNebenstelle->isChecked());
        EXPECT_FALSE(options.edtAmt->isEnabled());
    }
}

TEST(OptionsDialog, FlatButtonBesideEachAnnouncementChoosesItsFile) {
    const fs::path root = TestFolders("options-dots", "");
    TKalvexSettings settings;
    settings.File = root / "config" / "kalvex" / "Kalvex.ini";
    const fs::path wav = root / "ansage3.wav";
    WriteTone(wav, 440, 0.1);
    TfrmOptions options(settings, nullptr);
    // A child widget reports isVisible() as false until its window is shown, so the checks in the
    // loop depend on this call.
    options.show();
    TOfficeButton* dots[10];
    for (int i = 0; i < 10; ++i) {
        // The buttons are looked up by object name, btAB0 to btAB9; renaming one in the dialog
        // breaks this test.
        dots[i] = options.findChild<TOfficeButton*>(QStringLiteral("btAB%1").arg(i));
        ASSERT_NE(dots[i], nullptr) << i;
        EXPECT_EQ(dots[i]->Caption(), "...");
        EXPECT_TRUE(dots[i]->isVisible());
    }
    // The answer has to be set up before the click, since mouseClick returns only after the
    // button's handler has run.
    AnswerNextFileDialog(QString::fromStdString(wav.string()));
    QTest::mouseClick(dots[3], Qt::LeftButton);
    EXPECT_EQ(options.AB[3]->text(), QString::fromStdString(wav.string()));
    EXPECT_EQ(options.AB[2]->text(), "");
}

TEST(OptionsDialog, OwnAreaCodeListReplacesTheTableWhileChosen) {
    const fs::path root = TestFolders("ownlist", "[Optionen]\nEigeneVorwahlen=1\nDataFile=fehlt.txt\n");
    TKalvexSettings settings;
    settings.File = root / "config" / "kalvex" / "Kalvex.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // dialog reads it. The second line has no semicolon and is dropped, which leaves one row.
    std::ofstream(root / "data" / "kalvex" / "vorwahlen.txt") << "30;Hauptstadt\nkein Semikolon\n";
    TfrmOptions options(settings, nullptr);
    EXPECT_FALSE(options.cbOwnList->isChecked());  // the named file is missing
    options.edtOwnList->setText("vorwahlen.txt");
    options.cbOwnList->click();
    ASSERT_TRUE(options.cbOwnList->isChecked());
    ASSERT_EQ(options.VorwahlGrid->rowCount(), 1);
    EXPECT_EQ(options.VorwahlGrid->item(0, 1)->text(), "Hauptstadt");
    QString formatted, place;
    // The call takes neither dialog nor settings, so the chosen list works through state shared
    // beyond the dialog. For 0301234567 the 30 after the leading zero matches the list entry; once
    // the box is off, the same number gives Berlin again.
    FormatAreaNumber("0301234567", formatted, place);
    EXPECT_EQ(place, "Hauptstadt");
    options.cbOwnList->click();
    EXPECT_EQ(options.VorwahlGrid->rowCount(), 0);
    FormatAreaNumber("0301234567", formatted, place);
    EXPECT_EQ(place, "Berlin");
    // The name a Windows build stored finds the list below the data folder.
    options.edtOwnList->setText("C:\\VORWAHLEN.TXT");
    // The stored name differs from the real file in drive and letter case, so finding the one row
    // means both were disregarded.
    options.cbOwnList->click();
    EXPECT_TRUE(options.cbOwnList->isChecked());
    EXPECT_EQ(options.VorwahlGrid->rowCount(), 1);
    // A folder or a pipe of that name is no list: the box goes off at once.
    fs::create_directory(root / "data" / "kalvex" / "ordner");
    // Opening a pipe for reading normally blocks until a writer appears, so the kind of file must
    // be checked before it is opened or the test would hang.
    ASSERT_EQ(::mkfifo((root / "data" / "kalvex" / "pipe").c_str(), 0600), 0);
    // Switches the box off so that each click in the loop is an attempt to switch it on. A refused
    // attempt leaves it off, ready for the next name.
    options.cbOwnList->click();
    for (const char* name : {"ordner", "pipe"}) {
        options.edtOwnList->setText(name);
        options.cbOwnList->click();
        EXPECT_FALSE(options.cbOwnList->isChecked()) << name;
        EXPECT_EQ(options.VorwahlGrid->rowCount(), 0) << name;
    }
}

TEST(SoundDialogs, WaveMapperUsesDeviceMinusOneAndSoundsStartEmpty) {
    const fs::path root = TestFolders("sound", "[Sound]\nWaveMapper=1\nWiedergabegerät=0\n");
    TKalvexSettings settings;
    settings.File = root / "config" / "kalvex" / "Kalvex.ini";
    telephony::TWaveOut out;
    telephony::TWaveIn in;
    TfrmSound sound(settings, out, in);
    EXPECT_EQ(sound.windowTitle(), "Sound-Geräte");
    // WaveMapper=1 takes precedence over the stored device 0, and the constructor alone is enough
    // to set both devices to -1.
    EXPECT_EQ(out.DeviceID(), -1);
    EXPECT_EQ(in.DeviceID(), -1);
    EXPECT_FALSE(sound.lbWaveOutDevs->isEnabled());
    // With the mapper unticked, the stored device 0 counts again; after OKClick the output device
    // has it too. The fallback 9 below tells a missing key from a written 0.
    sound.cbWaveMapper->click();
    EXPECT_EQ(sound.WaveOutDevice(), 0);
    sound.OKClick();
    EXPECT_EQ(out.DeviceID(), 0);
    platform::ini::IniFile ini(settings.File);
    EXPECT_EQ(ini.readInteger("Sound", "WaveMapper", 9), 0);

    {
        TfrmVoices voices(settings);
        for (QLineEdit* e : {voices.edtVoiceInCall, voices.edtVoiceOutCall, voices.edtVoiceBelegt,
                             voices.edtVoiceAnsage, voices.edtVoicePiep})
            EXPECT_EQ(e->text(), "");
        // The edit reaches the settings without any OK. The file is read only after the block has
        // destroyed the dialog, so the test leaves open whether the edit or the closing writes it.
        voices.edtVoiceBelegt->setText("/busy.wav");
        EXPECT_EQ(settings.Busy, "/busy.wav");
    }
    EXPECT_EQ(platform::ini::IniFile(settings.File).readString("Sounds", "Busy", ""), "/busy.wav");
}

TEST(VersionLabel, TextsOfTheTable) {
    TVersionLabel program;
    EXPECT_EQ(program.InfoPrefix(), "File Version:");
    program.SetInfoPrefix("Version:");
    EXPECT_EQ(program.text(), QStringLiteral("Version: ") + QString::fromLatin1(KALVEX_TEST_VERSION));
    EXPECT_EQ(program.LangCharset(), "040704E4");
    // An unknown key becomes the prefix itself, replacing "Version:", and the error text takes the
    // place of the value.
    program.SetVersionResourceKey("Unbekannt");
    EXPECT_EQ(program.text(), "Unbekannt < Error retrieving version info >");
    program.SetVersionResource(vrProductName);
    program.SetShowInfoPrefix(false);
    EXPECT_EQ(program.text(), "ISDN-Kalvex");

    TVersionTable none;
    none.Present = false;
    TVersionLabel missing(nullptr, &none);
    EXPECT_EQ(missing.text(), "File Version: < No Data Available >");

    TVersionTable flags;
    // 3 is 1 (debug) plus 2 (pre-release), and the names are joined in that order.
    flags.FileFlags = 3;
    TVersionLabel flagged(nullptr, &flags);
    flagged.SetVersionResource(vrFlags);
    EXPECT_EQ(flagged.text(), "Flags: Debug Build, Pre-Release Build");
    // The label keeps a pointer to the table and shows changes after Refresh, so the table must
    // outlive it. With no bits set, only the prefix and its space remain.
    flags.FileFlags = 0;
    flagged.Refresh();
    EXPECT_EQ(flagged.text(), "Flags: ");
    TVersionLabel noTranslation(nullptr, &flags);
    EXPECT_EQ(noTranslation.text(), "File Version: < Error retrieving translation info >");
    // The pair 0x0409 and 0x04B0 forms the key 040904B0, four hex digits each. With a translation
    // present the error text changes, yet the entry "1" still counts as no version info.
    flags.Translations = {{0x0409, 0x04B0}};
    flags.Strings["040904B0"]["FileVersion"] = "1";
    noTranslation.Refresh();
    EXPECT_EQ(noTranslation.text(), "File Version: < No Version Info >");
}

}  // namespace
}  // namespace kalvex::test
